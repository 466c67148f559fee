#include "updates/app_update_manager.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "base/app_paths.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/file_digest.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "l10n/transport_error_text.h"
#include "platform/file_manager.h"
#include "platform/http_client.h"
#include "updates/app_release_checksum.h"
#include "updates/app_update_schedule.h"
#include "updates/update_host.h"
#include "updates/update_manifest.h"

namespace kh {
namespace {
// Failures without details keep the text's key: the page shows it in the interface language of
// the moment, also after a language change.
constexpr const char* kNoUpdateServer = "未设置更新服务器";
constexpr const char* kManifestRequestFailed = "更新清单请求失败";
constexpr const char* kCannotOpen = "无法打开更新包";

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The manifest and the checksum file are small: each exchange ends within this, however the
// server paces its bytes.
constexpr auto kManifestTimeout = 20s;
// The release itself is a few megabytes: it ends at the slowest rate the HTTP port accepts for a
// file, and within an hour at the most.
constexpr auto kReleaseDownloadLimit = 60min;
constexpr std::size_t kMaxManifestBytes = 1u << 20;
// A release is a source archive or a Debian package: far below this.
constexpr std::size_t kMaxReleaseBytes = std::size_t{4} << 30;
// Progress is published in steps of at least this fraction (a fast link reports far more often).
constexpr double kFractionStep = 0.001;

// The localised description of a transport failure or of an unusable status.
std::string describe(const HttpResponse& response) {
    return transportErrorText(transportFailure(response));
}

std::string checksumUnavailable() {
    return AppL10n::tr("更新校验失败：%@", AppL10n::tr("服务器未提供 SHA256 校验文件"));
}

struct ReleaseDigest {
    std::optional<std::string> hex;
    std::string error;
};

// Hashes on the shared pool; the coroutine resumes on the main thread.
QCoro::Task<ReleaseDigest> digestOnWorker(fs::path file) {
    auto promise = std::make_shared<QPromise<ReleaseDigest>>();
    QFuture<ReleaseDigest> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, file] {
        const FileDigest read = fileSha256(file);
        ReleaseDigest digest;
        if (read.ok())
            digest.hex = read.hex();
        else if (read.openFailure == OpenedFile::Failure::notRegular ||
                 read.openFailure == OpenedFile::Failure::isLink)
            digest.error = "not a regular file";
        else
            digest.error =
                read.errorNumber != 0 ? std::strerror(read.errorNumber) : "SHA-256 is not available";
        promise->addResult(std::move(digest));
        promise->finish();
    });
    co_await future;
    co_return future.result();
}

}  // namespace

AppUpdateManager::AppUpdateManager(HttpClient& http, FileManager& files, SettingsStore& settings,
                                   Clock& clock, Options options, QObject* parent)
    : QObject(parent),
      http_(http),
      files_(files),
      settings_(settings),
      clock_(clock),
      options_(std::move(options)),
      currentVersion_(AppVersion::parse(options_.currentVersion).value_or(AppVersion{{0, 0, 0}})) {}

AppUpdateManager::~AppUpdateManager() {
    alive_.reset();  // requests that end from here on find the manager gone
}

fs::path AppUpdateManager::updatesDirectory() const {
    return options_.updatesDirectory.empty() ? AppUpdateStorage::updatesDirectory()
                                             : options_.updatesDirectory;
}

std::string AppUpdateManager::installHint() const {
    if (!readyFile_) return {};
    return appInstallHint(options_.installKind, readyFile_->filename().string());
}

void AppUpdateManager::setState(AppUpdateState state) {
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
}

// ---------------------------------------------------------------------------------------------
// Check

void AppUpdateManager::checkForUpdates(bool force) {
    if (downloadRunning_) return;
    // A check the user asks for while the automatic one is still waiting on the server replaces
    // it: the automatic request is abandoned and its late answer ignored. While a check the user
    // asked for runs, the state already says so.
    if (checkRunning_ && (!force || checkForced_)) return;
    if (checkRunning_) {
        checkCancel_.cancel();
        checkRunning_ = false;
        debugLog("[AppUpdate] check: the automatic check gives way to the user's");
    }
    const auto url = UpdateHost::compatibilityURL(settings_);
    if (!url) {
        // No update host in this build or the settings: nothing to ask.
        if (force) setState(AppUpdateState::failed(std::string(kNoUpdateServer)));
        return;
    }
    if (!force) {
        if (!automaticCheckDue(settings_.raw(kLastAutomaticCheckKey), clock_.now())) return;
        // Stored before the request goes out: a failing check is not repeated within the day.
        settings_.set(kLastAutomaticCheckKey, checkDateValue(clock_.now()));
    }
    checkRunning_ = true;
    checkForced_ = force;
    checkCancel_ = CancelToken();
    setState(AppUpdateState::checking());
    auto run = runCheck(checkGeneration_.next(), *url);
}

QCoro::Task<void> AppUpdateManager::runCheck(std::uint64_t generation, std::string url) {
    const std::weak_ptr<bool> alive = alive_;
    HttpRequest request;
    request.url = std::move(url);
    boundDocumentExchange(request, kManifestTimeout);
    request.maxResponseBytes = kMaxManifestBytes;
    request.cancel = checkCancel_;
    HttpResponse response = co_await http_.send(std::move(request));
    if (alive.expired() || !checkGeneration_.isCurrent(generation)) co_return;
    checkRunning_ = false;
    handleManifest(response);
}

void AppUpdateManager::handleManifest(const HttpResponse& response) {
    // A completed request always brings a body, if an empty one: an empty body is a manifest
    // that does not decode.
    if (response.error != HttpError::none) {
        setState(AppUpdateState::failed(describe(response)));
    } else if (response.status != 200) {
        setState(AppUpdateState::failed(std::string(kManifestRequestFailed)));
    } else {
        const auto decoded = decodeAppUpdateManifest(response.body);
        if (!decoded.value) {
            setState(AppUpdateState::failed(
                AppL10n::tr("更新清单无效：%@", AppL10n::tr("未能读取数据，因为它的格式不正确。"))));
        } else if (decoded.value->schema != 1) {
            setState(AppUpdateState::failed(
                AppL10n::tr("更新清单无效：%@", AppL10n::tr("版本清单 schema 不支持"))));
        } else if (currentVersion_ < decoded.value->app.latest) {
            availableRelease_ = std::make_unique<AppRelease>(decoded.value->app);
            setState(AppUpdateState::available(decoded.value->app.latest));
        } else {
            availableRelease_.reset();
            setState(AppUpdateState::upToDate());
        }
    }
    std::string outcome = "failed: " + state_.text;
    if (state_.kind == AppUpdateState::Kind::available)
        outcome = "available " + state_.version->description();
    if (state_.kind == AppUpdateState::Kind::upToDate) outcome = "up to date";
    debugLog("[AppUpdate] check: " + outcome);
}

// ---------------------------------------------------------------------------------------------
// Download and verification

void AppUpdateManager::downloadUpdate() {
    if (state_.kind != AppUpdateState::Kind::available || !availableRelease_ || downloadRunning_) return;
    const auto origin = UpdateHost::origin(settings_);
    if (!origin) return;
    const auto address = trustedReleaseAddress(*origin, availableRelease_->downloadURL);
    if (!address) return;  // not an address we fetch from: the state stays `available`

    const fs::path folder = updatesDirectory();
    if (!AppPaths::ensureDir(folder)) {
        const int error = errno;
        std::error_code ec;
        fs::create_directories(folder, ec);
        const std::string reason = ec ? ec.message() : (error ? std::strerror(error) : "not a folder");
        setState(AppUpdateState::failed(AppL10n::tr("无法创建更新目录：%@", reason)));
        return;
    }
    const AppVersion& version = availableRelease_->latest;
    const fs::path staging = folder / appReleaseStagingName(version, address->extension);
    const fs::path final = folder / appReleaseFileName(version, address->extension);
    std::error_code ignored;
    fs::remove(staging, ignored);

    readyFile_.reset();
    downloadRunning_ = true;
    publishedFraction_ = 0;
    setState(AppUpdateState::downloading(0));
    auto run = runDownload(downloadGeneration_.next(), *address, staging, final);
}

QCoro::Task<void> AppUpdateManager::runDownload(std::uint64_t generation, AppReleaseAddress address,
                                                fs::path staging, fs::path final) {
    const std::weak_ptr<bool> alive = alive_;
    const auto current = [this, &alive, generation] {
        return !alive.expired() && downloadRunning_ && downloadGeneration_.isCurrent(generation);
    };

    HttpRequest request;
    request.url = address.fileUrl;
    request.maxResponseBytes = kMaxReleaseBytes;
    boundFileExchange(request, -1, kReleaseDownloadLimit);
    std::function<void(DownloadProgress)> progress = [this, alive, generation](DownloadProgress p) {
        if (!alive.expired()) onProgress(generation, p.received, p.total);
    };
    HttpResponse image = co_await http_.download(std::move(request), staging.string(), std::move(progress));
    if (!current()) co_return;
    if (image.error != HttpError::none) {
        failDownload(staging, AppL10n::tr("下载更新失败：%@", describe(image)));
        co_return;
    }
    if (!image.ok()) {  // an error page is never staged
        failDownload(staging, AppL10n::tr("下载更新失败：%@", describe(image)));
        co_return;
    }

    setState(AppUpdateState::verifying());
    // The file is hashed on the pool while the checksum file is fetched.
    QCoro::Task<ReleaseDigest> hashing = digestOnWorker(staging);
    HttpRequest checksumRequest;
    checksumRequest.url = address.checksumUrl;
    boundDocumentExchange(checksumRequest, kManifestTimeout);
    checksumRequest.maxResponseBytes = kMaxChecksumBodyBytes;
    HttpResponse checksum = co_await http_.send(std::move(checksumRequest));
    if (!current()) co_return;
    if (checksum.error != HttpError::none && checksum.error != HttpError::tooLarge) {
        failDownload(staging, AppL10n::tr("更新校验失败：%@", describe(checksum)));
        co_return;
    }
    const auto expected = checksum.error == HttpError::none && checksum.status == 200
                              ? expectedSha256(checksum.body)
                              : std::nullopt;
    if (!expected) {
        failDownload(staging, checksumUnavailable());
        co_return;
    }

    ReleaseDigest digest = co_await hashing;
    if (!current()) co_return;
    if (!digest.hex) {
        failDownload(staging, AppL10n::tr("更新校验失败：%@", digest.error));
        co_return;
    }
    if (!checksumMatches(*digest.hex, *expected)) {
        failDownload(staging, AppL10n::tr("更新校验失败：%@", AppL10n::tr("下载文件与服务器校验值不一致")));
        co_return;
    }

    // One rename: the verified file takes the final name, replacing an older one only when it
    // succeeds, so a failed move keeps the earlier verified file.
    std::error_code ec;
    fs::rename(staging, final, ec);
    if (ec) {
        failDownload(staging, AppL10n::tr("无法打开更新包：%@", ec.message()));
        co_return;
    }
    downloadRunning_ = false;
    readyFile_ = final;
    setState(AppUpdateState::ready(final.string()));
    debugLog("[AppUpdate] verified " + final.filename().string());
    openReadyUpdate();
}

void AppUpdateManager::onProgress(std::uint64_t generation, std::int64_t received, std::int64_t total) {
    // Reports may trail the end of the transfer: only a running download in `downloading` moves.
    if (!downloadRunning_ || !downloadGeneration_.isCurrent(generation) ||
        state_.kind != AppUpdateState::Kind::downloading)
        return;
    const double fraction =
        total < 1 ? 0.0 : std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
    if (fraction < 1.0 && fraction - publishedFraction_ < kFractionStep) return;
    publishedFraction_ = fraction;
    setState(AppUpdateState::downloading(fraction));
}

void AppUpdateManager::failDownload(const fs::path& staging, std::string message) {
    std::error_code ignored;
    fs::remove(staging, ignored);
    downloadRunning_ = false;
    setState(AppUpdateState::failed(std::move(message)));
}

bool AppUpdateManager::openReadyUpdate() {
    if (!readyFile_) return false;
    if (files_.revealFolder(readyFile_->parent_path())) return true;
    setState(AppUpdateState::failed(std::string(kCannotOpen)));
    return false;
}

}  // namespace kh
