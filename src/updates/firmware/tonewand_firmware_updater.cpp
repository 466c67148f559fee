// The driver's shared parts: state and log helpers, the hooks on the link, cancel, reset and the
// link's connection, discovery and clean-up events.

#include "updates/firmware/tonewand_firmware_updater.h"

#include "device/link/ble_log.h"
#include "device/link/ble_manager.h"

namespace kh {

TonewandFirmwareUpdater::TonewandFirmwareUpdater(BLEManager& link, Options options, QObject* parent)
    : QObject(parent), link_(link), clock_(link.clock()), options_(std::move(options)) {
    installHooks();
}

TonewandFirmwareUpdater::~TonewandFirmwareUpdater() {
    // The installed hooks capture this object, so they are replaced with empty ones before it goes
    // away; the link has to outlive the updater for this to work.
    link_.firmwareUpdate = FirmwareUpdateHooks{};
    manifestCancel_.cancel();
    manifestGeneration_.next();
    for (auto* t : {&pumpTimer_, &ackTimeoutTimer_, &infoResponseTimer_, &bootVerificationTimer_,
                    &controlWriteTimer_, &rebootDeadlineTimer_})
        cancelTimer(*t);
}

// Each hook holds a bare pointer to this object, without the lifetime check that after() gives
// timer callbacks, so the destructor must take them back.
void TonewandFirmwareUpdater::installHooks() {
    FirmwareUpdateHooks& h = link_.firmwareUpdate;
    h.pauseBootVerificationForDisconnect = [this] { pauseTonewandOTABootVerificationForDisconnect(); };
    h.clearControlWriteForDisconnect = [this] { clearTonewandOTAControlWriteForDisconnect(); };
    h.prepareForLinkLoss = [this] { prepareForLinkLoss(); };
    h.prepareForConnection = [this](bool updating) { prepareForConnection(updating); };
    h.resetState = [this] { resetTonewandOTAState(); };
    h.handleServiceDiscovery = [this](bool service, bool characteristics) {
        handleTonewandOTAServiceDiscovery(service, characteristics);
    };
    h.failForDiscoveryError = [this] { failTonewandOTAForDiscoveryError(); };
    h.abort = [this] { abortTonewandOTA(); };
    h.scheduleInfoFallback = [this](const std::string& id) { scheduleTonewandOTAInfoFallback(id); };
    h.handleStatusValue = [this](const std::vector<std::uint8_t>& value) { return handleStatusValue(value); };
    h.handleControlWrite = [this](const std::string& error) { handleTonewandOTAControlWrite(error); };
    h.schedulePump = [this] { scheduleTonewandOTAPump(); };
}

// ---------------------------------------------------------------------------------------------
// Shared helpers

TonewandFirmwareUpdateState TonewandFirmwareUpdater::state() const {
    // The state and progress are kept in the link, not here; setState and setProgress are the
    // helpers that write them and announce the change.
    return link_.firmwareUpdateState;
}

void TonewandFirmwareUpdater::setState(State s) {
    if (link_.firmwareUpdateState == s) return;
    link_.firmwareUpdateState = s;
    // The reboot deadline spans two states: going from waitingForReboot to verifying keeps it
    // running, while a change to another state, failure included, ends it.
    if (s != State::waitingForReboot && s != State::verifying) cancelTimer(rebootDeadlineTimer_);
    publish();
}

void TonewandFirmwareUpdater::setProgress(std::optional<double> p) {
    if (link_.firmwareUpdateProgress == p) return;
    link_.firmwareUpdateProgress = p;
    publish();
}

void TonewandFirmwareUpdater::publish() {
    link_.publishFirmwareUpdateChange();
}

void TonewandFirmwareUpdater::log(const std::string& message) const {
    link_.logTonewandOTA(message);
}

std::optional<std::string> TonewandFirmwareUpdater::connectedID() const {
    return link_.connectedPeripheralID();
}

bool TonewandFirmwareUpdater::linkUp() const {
    return link_.central() && link_.connectedPeripheralID() && link_.hasOtaControlCharacteristic();
}

// Emptying the optional makes a repeated call do nothing, so clean-up paths may overlap without
// cancelling the same id twice.
void TonewandFirmwareUpdater::cancelTimer(std::optional<TimerId>& timer) {
    if (timer) clock_.cancel(*timer);
    timer.reset();
}

// The callback holds only a weak reference to alive_, so a timer that fires after the updater is
// gone does nothing. The caller has to keep the returned id if the timer should be cancellable.
TimerId TonewandFirmwareUpdater::after(Millis delay, std::function<void()> fn) {
    std::weak_ptr<int> alive = alive_;
    return clock_.singleShot(delay, [alive, fn = std::move(fn)] {
        if (!alive.expired()) fn();
    });
}

// The abort is issued while the state is still the one that failed. Without clearProgress the last
// progress value stays published beside the failed state.
void TonewandFirmwareUpdater::failUpdate(bool withAbort, bool clearProgress) {
    if (withAbort) abortTonewandOTA();
    setState(State::failed);
    if (clearProgress) setProgress(std::nullopt);
}

std::filesystem::path TonewandFirmwareUpdater::imagePath(const AppVersion& version) const {
    return options_.updatesDirectory / ("Tonewand-v" + version.description() + ".bin");
}

std::filesystem::path TonewandFirmwareUpdater::downloadPath(const AppVersion& version) const {
    return options_.updatesDirectory / ("Tonewand-v" + version.description() + ".bin.tmp");
}

bool TonewandFirmwareUpdater::infoEligible(const TonewandOTAInfo& info) {
    return info.product == "tonewand" && info.hardware == 14 && info.protocolVersion == 5;
}

// The download's path is derived from otaRelease_ and the image's is otaImageURL_, so call this
// before resetting either, or the file stays on disk. Removal errors, such as a file that is
// already gone, are ignored.
void TonewandFirmwareUpdater::deleteFiles() {
    std::error_code ec;
    if (otaImageURL_) std::filesystem::remove(*otaImageURL_, ec);
    if (otaRelease_) std::filesystem::remove(downloadPath(otaRelease_->latest), ec);
}

// ---------------------------------------------------------------------------------------------
// Cancel and reset

void TonewandFirmwareUpdater::cancelTonewandFirmwareUpdate() {
    // Once the state has moved on to waitingForReboot or verifying, a cancel request is ignored.
    if (state() != State::downloading && state() != State::transferring) return;
    // Logged first, because both offsets are zeroed further down.
    log("CANCEL requested ack=" + std::to_string(otaOffset_) + " sent=" + std::to_string(otaSendOffset_));
    abortTonewandOTA();
    stopOTATasks();
    clearTonewandOTABootVerification();
    infoRetryPolicy_ = {};
    cancelPendingTonewandOTAControlWrite();
    deleteFiles();
    // Unlike resetTonewandOTAState, a cancel keeps otaRelease_, otaInfo_ and otaTargetVersion_.
    otaImageURL_.reset();
    otaSignature_.reset();
    link_.otaTargetPeripheralID.reset();
    otaOffset_ = otaSendOffset_ = 0;
    window_ = {};
    ackRetryPolicy_ = {};
    otaBeginSent_ = otaFinishSent_ = false;
    otaBeginFragments_.clear();
    otaBeginFragmentIndex_ = 0;
    setState(State::cancelled);
    setProgress(std::nullopt);
}

// Leaves the boot verification, control write and reboot deadline timers alone; callers that need
// those stopped do it themselves. The pump's flag is cleared with its timer so that the two agree.
void TonewandFirmwareUpdater::stopOTATasks() {
    cancelManifestTask();
    cancelTimer(pumpTimer_);
    pumpScheduled_ = false;
    cancelTimer(ackTimeoutTimer_);
    cancelTimer(infoResponseTimer_);
}

// Forgets everything about the update, including the release and the device's info, but sends no
// abort to the device; a caller that wants one has to issue it beforehand.
void TonewandFirmwareUpdater::resetTonewandOTAState() {
    stopOTATasks();
    clearTonewandOTABootVerification();
    clearTonewandOTAControlWriteForDisconnect();
    deleteFiles();
    otaImageURL_.reset();
    otaSignature_.reset();
    otaRelease_.reset();
    otaInfo_.reset();
    otaTargetVersion_.reset();
    link_.otaTargetPeripheralID.reset();
    link_.setTonewandFirmwareVersion(std::nullopt);
    otaOffset_ = otaSendOffset_ = 0;
    window_ = {};
    ackRetryPolicy_ = {};
    infoRetryPolicy_ = {};
    otaBeginSent_ = otaFinishSent_ = otaInfoRequested_ = false;
    otaBeginFragments_.clear();
    otaBeginFragmentIndex_ = 0;
    setState(State::unavailable);
    setProgress(std::nullopt);
    // setState and setProgress stay silent when their values are unchanged, so this announces the
    // other cleared fields even if the state was already unavailable.
    publish();
}

// ---------------------------------------------------------------------------------------------
// Link events

void TonewandFirmwareUpdater::handleTonewandOTAServiceDiscovery(bool hasOTAService,
                                                                bool hasRequiredCharacteristics) {
    // Missing either the service or its characteristics fails an active update; outside an update
    // the result of the discovery is of no interest here.
    if (!isActive(state()) || (hasOTAService && hasRequiredCharacteristics)) return;
    stopOTATasks();
    cancelTimer(controlWriteTimer_);
    pendingWrite_.reset();
    queuedWrite_.reset();
    otaInfoRequested_ = false;
    setState(State::failed);
    setProgress(std::nullopt);
    // An abort is attempted only if the service itself was found, that is, when just the
    // characteristics are lacking. By now the state is already failed and pending writes are
    // dropped.
    if (hasOTAService) abortTonewandOTA();
    bleError("Tonewand OTA service missing during active update; marking update failed");
}

void TonewandFirmwareUpdater::failTonewandOTAForDiscoveryError() {
    if (!isActive(state())) return;
    abortTonewandOTA();
    cancelManifestTask();
    cancelTimer(pumpTimer_);
    pumpScheduled_ = false;
    setState(State::failed);
    setProgress(std::nullopt);
}

void TonewandFirmwareUpdater::prepareForConnection(bool updateInProgress) {
    cancelTimer(infoResponseTimer_);
    infoRetryPolicy_ = {};
    otaInfoRequested_ = false;
    // A connection made during an update keeps the info and release, since the running update
    // still refers to them; otherwise they belong to the previous connection and are dropped.
    if (!updateInProgress) {
        otaInfo_.reset();
        otaRelease_.reset();
    }
}

void TonewandFirmwareUpdater::prepareForLinkLoss() {
    cancelTimer(ackTimeoutTimer_);
    cancelTimer(infoResponseTimer_);
    infoRetryPolicy_ = {};
    otaInfoRequested_ = false;
    // A transfer survives the loss of the link: the state, image and signature stay, but the begin
    // message counts as unsent and its fragments are discarded, to be built afresh.
    if (state() == State::transferring) {
        otaBeginSent_ = false;
        otaBeginFragments_.clear();
        otaBeginFragmentIndex_ = 0;
        // Sending falls back to the last acknowledged byte. With 4096 acknowledged and 6144 sent,
        // both offsets become 4096, and the 2048 bytes in between count as unsent again.
        window_.restart(otaOffset_);
        otaSendOffset_ = otaOffset_;
    }
}

}  // namespace kh
