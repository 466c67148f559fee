#pragma once
// TonewandFirmwareUpdater: the over-the-air firmware update of the Tonewand stick. It checks the
// compatibility manifest for a newer image, downloads and verifies it, sends it over the stick's OTA
// service in acknowledged bursts, and confirms the new version after the stick reboots.
//
// It lives beside the device link: the link calls it through the FirmwareUpdateHooks this object
// installs, and it writes the link's published update state, progress and firmware version. Main
// thread only; every timer runs on the link's Clock and re-tests what it guards when it fires.
// Log lines go to the device event log as "OTA <message> hostState=<state> device=<id>".

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "device/firmware_update_state.h"
#include "updates/tonewand_ota_file_verifier.h"
#include "updates/tonewand_ota_policies.h"
#include "updates/tonewand_ota_protocol.h"
#include "updates/update_manifest.h"
#include "updates/update_types.h"

namespace QCoro {
template <typename T>
class Task;
}

namespace kh {

class BLEManager;
class HttpClient;

enum class TonewandOTAControlOperation { info, begin, finish, abort };

struct PendingTonewandOTAControlWrite {
    OtaBytes data;
    TonewandOTAControlOperation operation = TonewandOTAControlOperation::info;
    TonewandOTARetryPolicy retryPolicy;
};

class TonewandFirmwareUpdater : public QObject {
    Q_OBJECT
public:
    struct Options {
        HttpClient* http = nullptr;  // not owned; outlives this object
        // The update host's HTTPS origin at the moment of asking; absent: no request is made.
        std::function<std::optional<std::string>()> updateOrigin;
        // The firmware signing key's public point (65 bytes); empty: no image verifies.
        std::vector<std::uint8_t> publicKey;
        std::string applicationVersion = "0.0.0";
        std::filesystem::path updatesDirectory;
    };

    // Installs the hooks on `link`; `link` outlives this object.
    TonewandFirmwareUpdater(BLEManager& link, Options options, QObject* parent = nullptr);
    ~TonewandFirmwareUpdater() override;

    // ---- For the stick's device card
    void refreshTonewandFirmwareUpdate();
    void startTonewandFirmwareUpdate();
    void cancelTonewandFirmwareUpdate();

    // ---- Read-outs (the published values live on the link)
    const std::optional<TonewandOTAInfo>& otaInfo() const { return otaInfo_; }
    const std::optional<TonewandFirmwareRelease>& otaRelease() const { return otaRelease_; }
    const std::optional<AppVersion>& otaTargetVersion() const { return otaTargetVersion_; }
    std::int64_t otaOffset() const { return otaOffset_; }
    const TonewandOTATransferWindow& transferWindow() const { return window_; }

    // Waiting for the stick after FINISH (or a validating STATUS) ends in `failed` after this long.
    static constexpr Millis kRebootDeadline{180'000};

private:
    friend class TonewandFirmwareUpdaterTestAccess;
    using Op = TonewandOTAControlOperation;
    using State = TonewandFirmwareUpdateState;

    // Shared
    State state() const;
    void setState(State s);
    void setProgress(std::optional<double> p);
    void publish();
    void log(const std::string& message) const;
    bool linkUp() const;  // a connected peripheral with the OTA control characteristic
    std::optional<std::string> connectedID() const;
    void cancelTimer(std::optional<TimerId>& timer);
    TimerId after(Millis delay, std::function<void()> fn);
    void failUpdate(bool withAbort, bool clearProgress = true);
    std::filesystem::path imagePath(const AppVersion& version) const;
    std::filesystem::path downloadPath(const AppVersion& version) const;
    static bool infoEligible(const TonewandOTAInfo& info);

    // Release check and download (tonewand_firmware_updater_check.cpp)
    void checkTonewandFirmwareRelease();
    QCoro::Task<void> runCheck(std::uint64_t generation, std::string url);
    std::optional<std::string> trustedFirmwareURL(const std::string& reference) const;
    QCoro::Task<void> runDownload(std::uint64_t generation, TonewandFirmwareRelease release,
                                  std::string imageURL, std::string signatureURL);
    void cancelManifestTask();
    // Ends the manifest or download task and the pump, acknowledgement and information timers.
    void stopOTATasks();

    // Transfer (tonewand_firmware_updater_transfer.cpp)
    void beginTonewandOTAIfReady();
    void scheduleTonewandOTAPump();
    void pumpTonewandOTA();
    void handleTonewandOTAStatus(const TonewandOTAStatus& status);
    void scheduleTonewandOTAAckTimeout(std::int64_t expected);
    std::optional<std::string> handleStatusValue(const OtaBytes& value);
    void queueFinish();
    void enterWaitingForReboot();

    // INFO and boot verification (tonewand_firmware_updater_info.cpp)
    void handleTonewandOTAInfo(const TonewandOTAInfo& info);
    void scheduleTonewandOTAStableIdleRead();
    void completeTonewandOTASuccess(const std::string& source);
    void clearTonewandOTABootVerification();
    void pauseTonewandOTABootVerificationForDisconnect();

    // Control channel (tonewand_firmware_updater_control.cpp)
    bool writeTonewandOTAControl(OtaBytes data, Op op);
    void sendPendingTonewandOTAControlWrite();
    bool sendQueuedTonewandOTAControlWrite();
    void scheduleTonewandOTAControlWriteTimeout();
    void handleTonewandOTAControlWrite(const std::string& error);
    void cancelPendingTonewandOTAControlWrite();
    void clearTonewandOTAControlWriteForDisconnect();
    void requestTonewandOTAInfo();
    void scheduleTonewandOTAInfoResponseTimeout();
    void scheduleTonewandOTAInfoFallback(const std::string& peripheralID);
    void abortTonewandOTA();
    void recordOwedAbort();

    // Cancel, reset and link events (tonewand_firmware_updater.cpp)
    void resetTonewandOTAState();
    void handleTonewandOTAServiceDiscovery(bool hasOTAService, bool hasRequiredCharacteristics);
    void failTonewandOTAForDiscoveryError();
    void prepareForConnection(bool updateInProgress);
    void prepareForLinkLoss();
    void deleteFiles();
    void installHooks();

    BLEManager& link_;
    Clock& clock_;
    Options options_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::optional<std::filesystem::path> otaImageURL_;
    std::optional<OtaBytes> otaSignature_;
    std::int64_t otaOffset_ = 0;
    std::int64_t otaChunkSize_ = 0;
    bool pumpScheduled_ = false;
    std::optional<TimerId> pumpTimer_;
    std::optional<TimerId> ackTimeoutTimer_;
    // The running check or download: its generation, and the token that aborts its request.
    Generation manifestGeneration_;
    bool manifestTaskRunning_ = false;
    CancelToken manifestCancel_;
    std::optional<TonewandFirmwareRelease> otaRelease_;
    std::optional<TonewandOTAInfo> otaInfo_;
    std::int64_t otaSendOffset_ = 0;
    bool otaBeginSent_ = false;
    std::vector<OtaBytes> otaBeginFragments_;
    std::size_t otaBeginFragmentIndex_ = 0;
    bool otaFinishSent_ = false;
    bool otaInfoRequested_ = false;
    std::optional<TimerId> infoResponseTimer_;
    std::optional<TimerId> bootVerificationTimer_;
    std::optional<MonoTime> bootVerificationDeadline_;
    std::optional<PendingTonewandOTAControlWrite> pendingWrite_;
    std::optional<PendingTonewandOTAControlWrite> queuedWrite_;
    std::optional<TimerId> controlWriteTimer_;
    std::optional<AppVersion> otaTargetVersion_;
    TonewandOTATransferWindow window_;
    TonewandOTARetryPolicy ackRetryPolicy_;
    TonewandOTARetryPolicy infoRetryPolicy_;
    std::optional<TimerId> rebootDeadlineTimer_;
};

}  // namespace kh
