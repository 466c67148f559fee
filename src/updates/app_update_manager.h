#pragma once
// The application's self-update: one manager on the main thread that checks the compatibility
// manifest for a newer release, downloads that release into the update folder, proves it against
// the ".sha256" file published beside it and shows the folder, telling the user how to install
// it. It never opens, runs, unpacks or marks executable what it downloaded.
//
// One automatic check at start (at most once a day, by "appUpdate.lastAutomaticCheck"); further
// checks, the download and the folder come from the settings page. Every step reports through
// `state()` and `stateChanged`. Results of a request are matched to the run that started it by a
// generation number, so a late report of an earlier run changes nothing.

#include <QObject>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "updates/app_install_hint.h"
#include "updates/app_release_address.h"
#include "updates/update_types.h"

namespace kh {

class Clock;
class FileManager;
class HttpClient;
class SettingsStore;
struct AppRelease;
struct HttpResponse;

class AppUpdateManager : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::string currentVersion;  // this build's dotted version; "0.0.0" when it does not parse
        AppInstallKind installKind = builtInstallKind();
        std::filesystem::path updatesDirectory;  // empty: AppUpdateStorage::updatesDirectory()
    };

    AppUpdateManager(HttpClient& http, FileManager& files, SettingsStore& settings, Clock& clock,
                     Options options, QObject* parent = nullptr);
    ~AppUpdateManager() override;

    const AppUpdateState& state() const { return state_; }
    // The release of the last check that found a newer version; null without one.
    const AppRelease* availableRelease() const { return availableRelease_.get(); }
    // The last verified file under its final name.
    const std::optional<std::filesystem::path>& readyFile() const { return readyFile_; }
    const AppVersion& currentVersion() const { return currentVersion_; }
    // A download or its verification is running.
    bool downloadRunning() const { return downloadRunning_; }
    // How to install the verified file (localised); empty without one.
    std::string installHint() const;

    // Starts a check unless one runs, a download runs, or (not forced) the daily rule says no;
    // a forced check replaces an automatic one that is still running. A forced check neither
    // tests nor moves the date of the automatic one.
    void checkForUpdates(bool force);
    // Downloads the available release; does nothing unless `state()` is `available` and the
    // release's address is one we fetch from.
    void downloadUpdate();
    // Shows the update folder holding the verified file; false without one or when the file
    // manager did not take it (the state then becomes `failed`).
    bool openReadyUpdate();

signals:
    void stateChanged();

private:
    QCoro::Task<void> runCheck(std::uint64_t generation, std::string url);
    QCoro::Task<void> runDownload(std::uint64_t generation, AppReleaseAddress address,
                                  std::filesystem::path staging, std::filesystem::path final);
    void handleManifest(const HttpResponse& response);
    void onProgress(std::uint64_t generation, std::int64_t received, std::int64_t total);
    // Ends the running download with `message` as the failure, removing the staging file.
    void failDownload(const std::filesystem::path& staging, std::string message);
    void setState(AppUpdateState state);
    std::filesystem::path updatesDirectory() const;

    HttpClient& http_;
    FileManager& files_;
    SettingsStore& settings_;
    Clock& clock_;
    Options options_;
    AppVersion currentVersion_;

    AppUpdateState state_;
    // Held by pointer: the manifest's header stays out of the composition root.
    std::unique_ptr<AppRelease> availableRelease_;
    std::optional<std::filesystem::path> readyFile_;
    bool checkRunning_ = false;
    bool checkForced_ = false;  // the running check is one the user asked for
    CancelToken checkCancel_;
    bool downloadRunning_ = false;
    Generation checkGeneration_;
    Generation downloadGeneration_;
    double publishedFraction_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kh
