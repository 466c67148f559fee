/*
 * Checks, downloads, verifies and deletes two sets of model files under one models folder and
 * reports each change through Qt signals. The offline set is described by a manifest fetched over
 * HTTP, the streaming set by a list in the configuration; both pass through the same file loop. A
 * busy flag for each set admits one download at a time. The manager may be destroyed while a
 * coroutine waits, so its coroutines test a guarded pointer on resuming before they touch members.
 * A first download fills the final folder directly, while renewing a ready set works on a staged
 * copy.
 */
#include "asr/models/asr_model_manager.h"

#include "asr/models/model_fetch.h"
#include "asr/models/model_files.h"
#include "asr/models/model_inspection.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/owned_file.h"
#include "l10n/app_l10n.h"
#include "l10n/transport_error_text.h"
#include "platform/http_client.h"

#include <QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

namespace kh {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHub = "https://www.modelscope.cn";

// Runs blocking file work on the shared pool; the coroutine resumes on the main thread.
template <class T>
QCoro::Task<T> onWorker(std::function<T()> work) {
    // Shared by this coroutine and the pool's closure. Nothing here catches exceptions, so the
    // work has to deal with its own, as digestOf does.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
    co_await future;
    co_return future.result();
}

// The manifest an answer holds, or why it holds none, worded for the user: a transport failure or
// status by the shared rule (the status as "manifest HTTP 404"), or a manifest that does not
// decode or is of another version, each with the technical detail in brackets.
struct FetchedManifest {
    std::optional<ModelManifest> manifest;
    std::string problem;
};

// The checks run from the outside in, and the first that fails words the problem: transport,
// status, decoding, version.
FetchedManifest readManifestAnswer(const HttpResponse& response, const std::string& expectedVersion) {
    if (response.error != HttpError::none)
        return {std::nullopt, transportErrorText(transportFailure(response))};
    // Only 200 is taken to carry a manifest; other success codes such as 204 are refused too.
    if (response.status != 200)
        return {std::nullopt,
                withTechnicalDetail(transportFailurePhrase(TransportFailureKind::httpStatus, response.status),
                                    "manifest HTTP " + (response.status > 0 ? std::to_string(response.status)
                                                                            : std::string("?")))};
    auto decoded = decodeModelManifest(response.body);
    if (!decoded.manifest)
        return {std::nullopt, withTechnicalDetail(AppL10n::tr("模型清单格式无效"), decoded.error)};
    // Another version would be judged not installed by the next check: refuse it now instead of
    // downloading hundreds of megabytes and ending "ready".
    if (decoded.manifest->version != expectedVersion)
        return {std::nullopt, withTechnicalDetail(AppL10n::tr("模型清单版本不符"),
                                                  "manifest version " + decoded.manifest->version +
                                                      " != expected " + expectedVersion)};
    return {std::move(decoded.manifest), {}};
}

struct Digest {
    bool ok = false;
    std::string value;  // the digest, or the error when !ok
};

// Not a coroutine: the work is made here, outside any co_await expression.
QCoro::Task<Digest> digestOf(const fs::path& file) {
    return onWorker<Digest>([file] {
        try {
            return Digest{true, model_files::sha256OfFile(file)};
        } catch (const std::exception& e) {
            // The failure travels back as an ordinary result, so the caller can show its text.
            return Digest{false, e.what()};
        }
    });
}

void logLine(const std::string& line) {
    DebugLog::log("[ASRModel] " + line);
}

// Replaces the manifest cache, unless the one there cannot be read now (it is never written over;
// one that does not decode is moved aside first).
void writeManifestCache(const fs::path& file, const ModelManifest& manifest) {
    OwnedFile cache(file, kMaxManifestCacheBytes, "[ASRModel]");
    if (const auto bytes = cache.load(); bytes && !decodeModelManifest(*bytes).manifest)
        cache.reject("the manifest cache does not decode");
    if (!cache.mayWrite()) return logLine("Manifest cache not written: " + cache.problem()->detail);
    const auto written = writeFileAtomically(file, encodeModelManifest(manifest), 0644);
    // Failures are only logged: the manifest in memory still serves this session, and the caller
    // goes on to the ready state.
    if (!written.ok) logLine("Manifest cache write failed: " + written.error);
}

// Strict parsing refuses malformed addresses instead of repairing them, and the scheme test keeps
// out local ones such as file:.
bool validFileUrl(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() && (scheme == "http" || scheme == "https");
}

// The local name carries the subfolder, while `file` is the path inside the hub's repository:
// "online/am.mvn" is fetched as "am.mvn". The path enters the query unescaped, so it must hold
// only characters allowed there.
ModelFileSpec hubFile(const char* name, std::int64_t size, const char* model, const char* file) {
    return {name,
            std::string(kHub) + "/api/v1/models/" + model + "/repo?Revision=master&FilePath=" + file,
            {},
            size};
}

}  // namespace

// The sizes are exact byte counts, not estimates: the installed check compares them with the files
// on disk. The list is built on the first call and lives until the program ends, so the reference
// can be kept.
const std::vector<ModelFileSpec>& builtInStreamingFiles() {
    static const std::vector<ModelFileSpec> files = [] {
        const char* online = "iic/speech_paraformer-large_asr_nat-zh-cn-16k-common-vocab8404-online-onnx";
        const char* vad = "iic/speech_fsmn_vad_zh-cn-16k-common-onnx";
        const char* punc = "iic/punc_ct-transformer_zh-cn-common-vad_realtime-vocab272727-onnx";
        return std::vector<ModelFileSpec>{
            hubFile("online/model_quant.onnx", 166'350'528, online, "model_quant.onnx"),
            hubFile("online/decoder_quant.onnx", 71'867'274, online, "decoder_quant.onnx"),
            hubFile("online/am.mvn", 11'203, online, "am.mvn"),
            hubFile("online/config.yaml", 2'940, online, "config.yaml"),
            hubFile("online/tokens.json", 93'676, online, "tokens.json"),
            hubFile("vad/model_quant.onnx", 506'744, vad, "model_quant.onnx"),
            hubFile("vad/am.mvn", 8'040, vad, "am.mvn"),
            hubFile("vad/config.yaml", 1'215, vad, "config.yaml"),
            hubFile("punc/model_quant.onnx", 281'877'652, punc, "model_quant.onnx"),
            hubFile("punc/config.yaml", 822, punc, "config.yaml"),
            hubFile("punc/tokens.json", 4'207'480, punc, "tokens.json"),
        };
    }();
    return files;
}

// One download run over a set: where it goes and how its states are published.
struct ASRModelManager::SetRun {
    fs::path setDir;  // inside the models folder
    fs::path setRelative;
    std::vector<ModelFileSpec> files;
    std::chrono::milliseconds timeout;
    // Chooses the wording of the failure messages.
    bool streaming = false;
    // Lets the file loop serve both sets, and lets a re-download hold failures back instead of
    // showing them.
    std::function<void(ModelDownloadState)> publish;
};

ASRModelManager::ASRModelManager(HttpClient& http, ModelStoreConfig config, QObject* parent)
    : QObject(parent), http_(http), config_(std::move(config)) {
    // An empty folder or file list in the configuration means the default, filled in here so that
    // later code need not ask again.
    modelsDir_ = config_.modelsDir.empty() ? AppPaths::modelsDir() : config_.modelsDir;
    if (config_.streamingFiles.empty()) config_.streamingFiles = builtInStreamingFiles();
}

// Derived from the manifest in memory alone: none until a check or a download has set one, and no
// proof that the folder exists.
std::optional<fs::path> ASRModelManager::currentVersionDir() const {
    if (!manifest_) return std::nullopt;
    return modelsDir_ / manifest_->version;
}

// Judges by size, not by digest, which is quick enough to do without a worker. One file that is
// missing, reached through a link or a byte off, such as 11,202 instead of 11,203, makes the whole
// set count as not installed.
std::optional<fs::path> ASRModelManager::installedStreamingDir() const {
    const fs::path dir = modelsDir_ / config_.streamingFolder;
    for (const auto& file : config_.streamingFiles) {
        if (!model_files::noLinksBelow(modelsDir_, fs::path(config_.streamingFolder) / file.name))
            return std::nullopt;
        // A file without a size compares unequal to every number, so absence fails here as well.
        if (model_files::regularFileSize(dir / file.name) != file.size) return std::nullopt;
    }
    return dir;
}

std::int64_t ASRModelManager::totalSize() const {
    return manifest_ ? totalSizeOf(manifest_->files) : 0;
}
std::int64_t ASRModelManager::streamingTotalSize() const {
    return totalSizeOf(config_.streamingFiles);
}

// Stored before the signal goes out, so a listener that reads the state back sees the new one.
void ASRModelManager::setState(ModelDownloadState s) {
    state_ = std::move(s);
    emit stateChanged();
}

void ASRModelManager::setStreamingState(ModelDownloadState s) {
    streamingState_ = std::move(s);
    emit streamingStateChanged();
}

void ASRModelManager::setManifest(std::optional<ModelManifest> m) {
    manifest_ = std::move(m);
    emit manifestChanged();
}

QCoro::Task<void> ASRModelManager::checkLocalState() {
    QPointer<ASRModelManager> self(this);
    // The worker gets copies, so it reads no member from another thread.
    const fs::path dir = modelsDir_;
    const std::string expected = config_.expectedVersion;
    // Named first: temporaries with destructors inside a co_await expression are unsafe here.
    std::function<LocalModelInspection()> work = [dir, expected] {
        return inspectLocalModels(dir, manifestCacheFilename, expected);
    };
    LocalModelInspection result = co_await onWorker<LocalModelInspection>(std::move(work));
    if (!self) co_return;
    switch (result.kind) {
        case LocalModelInspection::Kind::ready:
            // Set before the state, so a listener that reacts to ready can already ask for the
            // version folder.
            setManifest(std::move(result.manifest));
            setState(ModelDownloadState::ready());
            break;
        case LocalModelInspection::Kind::notDownloaded:
            // The reason goes to the log only; the user sees a plain "not downloaded", unlike the
            // failed case below, which shows its text.
            if (!result.text.empty()) logLine(result.text);
            setManifest(std::nullopt);
            setState(ModelDownloadState::notDownloaded());
            break;
        case LocalModelInspection::Kind::failed:
            setManifest(std::nullopt);
            setState(ModelDownloadState::failed(AppL10n::tr("本地校验失败: %@", result.text)));
            break;
    }
}

// Nothing is awaited: the size checks run on the calling thread, and the state is already set when
// the task is handed back.
QCoro::Task<void> ASRModelManager::checkStreamingLocalState() {
    setStreamingState(installedStreamingDir() ? ModelDownloadState::ready()
                                              : ModelDownloadState::notDownloaded());
    co_return;
}

QCoro::Task<void> ASRModelManager::deleteModels() {
    offlineRedownloadFailure_.clear();
    auto dir = currentVersionDir();
    // Without a manifest the version folder is unknown, so nothing on disk is touched.
    if (!dir) {
        setState(ModelDownloadState::notDownloaded());
        co_return;
    }
    // The version was checked to be one plain folder name, so this stays inside the models
    // folder; remove_all removes links themselves, never what they point to.
    std::error_code ec;
    fs::remove_all(*dir, ec);
    // The cache goes with the folder, so a later check does not read a manifest for files that are
    // gone.
    fs::remove(modelsDir_ / manifestCacheFilename, ec);
    setManifest(std::nullopt);
    setState(ModelDownloadState::notDownloaded());
}

QCoro::Task<void> ASRModelManager::deleteStreamingModels() {
    streamingRedownloadFailure_.clear();
    std::error_code ec;
    fs::remove_all(modelsDir_ / config_.streamingFolder, ec);
    setStreamingState(ModelDownloadState::notDownloaded());
    co_return;
}

// Takes the files in order and stops at the first failure, after publishing it; files finished
// earlier stay in place, and a later run over the same folder skips them by digest. The run is
// held by reference, so the caller must keep it alive until this task ends, as the callers do by
// awaiting it from the frame that holds it.
QCoro::Task<bool> ASRModelManager::downloadFiles(SetRun& run) {
    QPointer<ASRModelManager> self(this);
    const std::int64_t total = totalSizeOf(run.files);
    // At least 1, so a set whose sizes add up to 0 does not divide by zero. With 50 of 200 bytes
    // done, the published fraction is 0.25.
    const double divisor = static_cast<double>(std::max<std::int64_t>(total, 1));
    std::int64_t done = 0;
    for (const auto& file : run.files) {
        const fs::path relative(file.name);
        const fs::path finalPath = run.setDir / relative;
        // Beside the final file, so the closing rename stays within one folder and copies nothing.
        const fs::path temp = fs::path(finalPath.string() + ".tmp");
        std::string dirError;
        // Both checks come before any transfer. An unsafe name skips the folder step and leaves
        // dirError empty, which is how the message below tells the two causes apart.
        if (!isSafeModelFileName(file.name) ||
            !model_files::ensureDirInside(run.setDir, relative.parent_path(), dirError)) {
            run.publish(ModelDownloadState::failed(
                AppL10n::tr("下载 %@ 失败: %@", file.name,
                            dirError.empty() ? std::string("unsafe file name") : dirError)));
            co_return false;
        }
        // A file already there is hashed rather than fetched again; a wrong or unreadable one
        // falls through to the download and is replaced only at the end.
        if (model_files::regularFileSize(finalPath)) {
            Digest have = co_await digestOf(finalPath);
            if (!self) co_return false;
            if (have.ok && sameDigest(have.value, file.sha256)) {
                // Skipped files count with their listed size, so progress still reaches the total.
                done += file.size;
                emit transferProgress(done, total);
                run.publish(ModelDownloadState::downloading(static_cast<double>(done) / divisor));
                continue;
            }
        }
        // Asked only after the skip above: a file that is in place needs no usable address.
        if (!validFileUrl(file.url)) {
            run.publish(ModelDownloadState::failed(
                AppL10n::tr("无效 URL: %@", run.streaming ? file.name : file.url)));
            co_return false;
        }
        // The bytes of the files before this one: with 100 done and 40 reported by the transfer,
        // the signal carries 140.
        const std::int64_t before = done;
        std::function<void(std::int64_t)> onBytes = [self, before, total](std::int64_t bytes) {
            // The transfer can outlive the manager, so the callback tests the guarded pointer too.
            if (self) emit self->transferProgress(before + bytes, total);
        };
        ModelFetchResult fetched =
            co_await fetchModelFile(http_, file.url, temp, run.timeout, file.size, onBytes);
        if (!self) co_return false;
        if (fetched.resumedFrom > 0)
            logLine("Resumed " + file.name + " at byte " + std::to_string(fetched.resumedFrom));
        if (!fetched.ok) {
            run.publish(
                ModelDownloadState::failed(AppL10n::tr("下载 %@ 失败: %@", file.name, fetched.error)));
            co_return false;
        }
        // Hashing a large file takes a while, so it gets a state of its own.
        run.publish(ModelDownloadState::verifying());
        Digest got = co_await digestOf(temp);
        if (!self) co_return false;
        if (!got.ok || !sameDigest(got.value, file.sha256)) {
            // Removed so that the next attempt starts from nothing instead of resuming on top of
            // wrong bytes.
            model_files::removeQuietly(temp);
            // The streaming set has one wording for both causes; the offline set tells a read
            // error from a mismatch and shows the first 12 digits of each digest.
            if (run.streaming)
                run.publish(ModelDownloadState::failed(AppL10n::tr("SHA256 不匹配: %@", file.name)));
            else if (!got.ok)
                run.publish(
                    ModelDownloadState::failed(AppL10n::tr("校验 %@ 读取失败: %@", file.name, got.value)));
            else
                run.publish(ModelDownloadState::failed(AppL10n::tr("SHA256 不匹配: %@ (期望 %@…, 实际 %@…)",
                                                                   file.name, file.sha256.substr(0, 12),
                                                                   got.value.substr(0, 12))));
            co_return false;
        }
        // Only now does the verified file replace the working one, in a single rename.
        std::error_code ec;
        // A rename cannot put a file over a folder, so one in the way is removed first. The status
        // is that of the entry itself, so a link to a folder is not taken for a folder; the rename
        // replaces the link.
        if (std::filesystem::is_directory(fs::symlink_status(finalPath, ec))) fs::remove_all(finalPath, ec);
        fs::rename(temp, finalPath, ec);
        if (ec) {
            run.publish(ModelDownloadState::failed(AppL10n::tr("落盘 %@ 失败: %@", file.name, ec.message())));
            co_return false;
        }
        done += file.size;
        emit transferProgress(done, total);
        run.publish(ModelDownloadState::downloading(static_cast<double>(done) / divisor));
    }
    co_return true;
}

QCoro::Task<void> ASRModelManager::downloadModels() {
    // A second call during a run changes nothing and publishes nothing.
    if (offlineBusy_) co_return;
    offlineBusy_ = true;
    offlineRedownloadFailure_.clear();
    QPointer<ASRModelManager> self(this);
    std::error_code ec;
    fs::create_directories(modelsDir_, ec);
    if (ec) {
        setState(ModelDownloadState::failed(AppL10n::tr("下载流程异常: %@", ec.message())));
        offlineBusy_ = false;
        co_return;
    }
    setState(ModelDownloadState::downloading(0.0));
    HttpRequest request;
    request.url = config_.manifestUrl;
    boundDocumentExchange(request, config_.manifestTimeout);
    // Caps the manifest answer at 4 MiB, 4,194,304 bytes.
    request.maxResponseBytes = 4u << 20;
    HttpResponse response = co_await http_.send(request);
    if (!self) co_return;
    // Ends the run from here on: every early exit must clear the busy flag, or later downloads
    // would be turned away.
    auto fail = [this](const std::string& key, const std::string& detail) {
        setState(ModelDownloadState::failed(AppL10n::tr(key, detail)));
        offlineBusy_ = false;
    };
    FetchedManifest answer = readManifestAnswer(response, config_.expectedVersion);
    if (!answer.manifest) co_return fail("无法拉取模型清单: %@", answer.problem);
    // Published before the first file starts, so listeners can already ask for the total size.
    setManifest(answer.manifest);
    std::string dirError;
    if (!model_files::ensureDirInside(modelsDir_, manifest_->version, dirError))
        co_return fail("下载流程异常: %@", dirError);

    SetRun run{modelsDir_ / manifest_->version,
               manifest_->version,
               manifest_->files,
               config_.fileTimeout,
               false,
               [this](ModelDownloadState s) { setState(std::move(s)); }};
    // A copy, because a check or a deletion can change the member while the download is suspended;
    // the cache must record the manifest these files were verified against.
    const ModelManifest fetched = *manifest_;
    const bool ok = co_await downloadFiles(run);
    if (!self) co_return;
    offlineBusy_ = false;
    // The file loop has already published the reason.
    if (!ok) co_return;
    // Written only when all files are verified, so a run that broke off leaves no record of a
    // complete set.
    writeManifestCache(modelsDir_ / manifestCacheFilename, fetched);
    setState(ModelDownloadState::ready());
}

// One file without a well-formed digest is enough to refuse the whole set.
bool ASRModelManager::streamingSetPublished() const {
    return std::all_of(config_.streamingFiles.begin(), config_.streamingFiles.end(),
                       [](const ModelFileSpec& file) { return isHexDigest(file.sha256); });
}

QCoro::Task<void> ASRModelManager::downloadStreamingModels() {
    if (streamingBusy_) co_return;
    // Files without a published digest could never pass verification: refuse before anything
    // is made or transferred instead of fetching hundreds of megabytes to throw away.
    if (!streamingSetPublished()) {
        logLine("Streaming set " + config_.streamingFolder + " has no published digests; download refused");
        setStreamingState(
            ModelDownloadState::failed(AppL10n::tr("流式模型未随此版本发布（缺少校验值），无法下载")));
        co_return;
    }
    streamingBusy_ = true;
    streamingRedownloadFailure_.clear();
    QPointer<ASRModelManager> self(this);
    std::error_code ec;
    fs::create_directories(modelsDir_, ec);
    // Carries the error of the first step; the second step is then skipped, and both causes share
    // one message.
    std::string dirError = ec ? ec.message() : std::string();
    if (ec || !model_files::ensureDirInside(modelsDir_, config_.streamingFolder, dirError)) {
        setStreamingState(ModelDownloadState::failed(AppL10n::tr("建目录失败: %@", dirError)));
        streamingBusy_ = false;
        co_return;
    }
    setStreamingState(ModelDownloadState::downloading(0.0));
    SetRun run{modelsDir_ / config_.streamingFolder,
               config_.streamingFolder,
               config_.streamingFiles,
               config_.streamingFileTimeout,
               true,
               [this](ModelDownloadState s) { setStreamingState(std::move(s)); }};
    const bool ok = co_await downloadFiles(run);
    if (!self) co_return;
    streamingBusy_ = false;
    // After a failure the state published by the file loop stands.
    if (ok) setStreamingState(ModelDownloadState::ready());
}

// Re-downloading a set that is in place: the new copy is staged in a folder of its own, verified
// file by file, and swapped in with two renames.
namespace {

// Both names lie beside the set they belong to, so a swap is only renames inside the models
// folder: a folder "v1" is staged as ".staging-v1" and set aside as ".retired-v1".
constexpr const char* kStagingPrefix = ".staging-";
constexpr const char* kRetiredPrefix = ".retired-";

}  // namespace

// The answer tells whether a run was accepted, not how it ends; the outcome comes through the
// state and the stored failure message. The coroutine is started and not awaited.
bool ASRModelManager::redownloadModels() {
    if (offlineBusy_) {
        logLine("Re-download refused: the offline set is already being downloaded");
        return false;
    }
    if (state_.kind != ModelDownloadState::Kind::ready || !manifest_) {
        // With no working set to protect, the plain download into the final folder will do.
        downloadModels();
        return true;
    }
    offlineBusy_ = true;  // before any await: a second press is refused from here on
    runRedownload(false);
    return true;
}

bool ASRModelManager::redownloadStreamingModels() {
    if (streamingBusy_) {
        logLine("Re-download refused: the streaming set is already being downloaded");
        return false;
    }
    // The disk is asked as well as the state, since files may have gone since the last check.
    if (streamingState_.kind != ModelDownloadState::Kind::ready || !installedStreamingDir()) {
        downloadStreamingModels();
        return true;
    }
    streamingBusy_ = true;
    runRedownload(true);
    return true;
}

// Moves the old set aside, moves the new one in and deletes the old one last, so until the new set
// is in place the old one still exists under one of its two names. On failure the error is filled
// in and the old set is moved back.
bool ASRModelManager::swapInStaged(const std::string& staged, const std::string& folder, std::string& error) {
    const fs::path target = modelsDir_ / folder;
    const fs::path retired = modelsDir_ / (kRetiredPrefix + folder);
    std::error_code ec;
    // A folder left by an interrupted swap would block the rename below, as a folder that is not
    // empty cannot be renamed over.
    fs::remove_all(retired, ec);
    // Looks at the entry itself, so a dangling link counts as present and is moved aside too.
    const bool hadOld = fs::exists(fs::symlink_status(target, ec));
    if (hadOld) {
        fs::rename(target, retired, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
    }
    fs::rename(modelsDir_ / staged, target, ec);
    if (ec) {
        error = ec.message();
        std::error_code back;
        if (hadOld) fs::rename(retired, target, back);
        return false;
    }
    fs::remove_all(retired, ec);
    return true;
}

// Fetches into a staging folder while the working set stays untouched, then swaps. Every failure
// ends in the ready state again with the reason kept in the set's failure text, because the old
// files still serve.
QCoro::Task<void> ASRModelManager::runRedownload(bool streaming) {
    QPointer<ASRModelManager> self(this);
    std::string& failure = streaming ? streamingRedownloadFailure_ : offlineRedownloadFailure_;
    // A message left by an earlier run must not be read as belonging to this one.
    failure.clear();
    auto publish = [this, streaming](ModelDownloadState s) {
        streaming ? setStreamingState(std::move(s)) : setState(std::move(s));
    };
    // Ends the run with the working set still in place and in use.
    auto keepWorkingSet = [this, streaming, publish](const std::string& staged, const std::string& message) {
        // Empty means that nothing was staged yet. The test is vital: joined with an empty name,
        // the path would be the models folder itself, and all of it would be removed.
        if (!staged.empty()) {
            std::error_code ec;
            fs::remove_all(modelsDir_ / staged, ec);
        }
        logLine(std::string(streaming ? "Streaming" : "Offline") +
                " re-download failed, working set kept: " + message);
        (streaming ? streamingRedownloadFailure_ : offlineRedownloadFailure_) = message;
        (streaming ? streamingBusy_ : offlineBusy_) = false;
        // Published last, so a listener that reacts to ready finds the failure text in place and
        // the set free for another attempt.
        publish(ModelDownloadState::ready());
    };
    publish(ModelDownloadState::downloading(0.0));

    std::string folder;
    std::vector<ModelFileSpec> files;
    std::optional<ModelManifest> fetched;
    if (streaming) {
        folder = config_.streamingFolder;
        files = config_.streamingFiles;
        if (!streamingSetPublished())
            co_return keepWorkingSet({}, AppL10n::tr("流式模型未随此版本发布（缺少校验值），无法下载"));
    } else {
        HttpRequest request;
        request.url = config_.manifestUrl;
        boundDocumentExchange(request, config_.manifestTimeout);
        request.maxResponseBytes = 4u << 20;
        HttpResponse response = co_await http_.send(request);
        if (!self) co_return;
        FetchedManifest answer = readManifestAnswer(response, config_.expectedVersion);
        if (!answer.manifest)
            co_return keepWorkingSet({}, AppL10n::tr("无法拉取模型清单: %@", answer.problem));
        // Kept local for now: the member goes on describing the working set until the swap has
        // succeeded.
        fetched = std::move(answer.manifest);
        folder = fetched->version;
        files = fetched->files;
    }

    const std::string staged = kStagingPrefix + folder;
    std::error_code ec;
    // Leftovers of an earlier staging are dropped, so the new copy is built from nothing.
    fs::remove_all(modelsDir_ / staged, ec);
    std::string dirError;
    if (!model_files::ensureDirInside(modelsDir_, staged, dirError))
        co_return keepWorkingSet(staged, AppL10n::tr("下载流程异常: %@", dirError));

    // Filled by the publish function below through a reference; it lives in this frame, which
    // waits for the file loop to end.
    std::string runFailure;
    SetRun run{modelsDir_ / staged,
               staged,
               files,
               streaming ? config_.streamingFileTimeout : config_.fileTimeout,
               streaming,
               [&runFailure, publish](ModelDownloadState s) {
                   // A failure is held back rather than published, since the failed state would
                   // say that no usable set exists; progress passes through.
                   if (s.kind == ModelDownloadState::Kind::failed)
                       runFailure = s.message;
                   else
                       publish(std::move(s));
               }};
    const bool ok = co_await downloadFiles(run);
    if (!self) co_return;
    if (!ok) co_return keepWorkingSet(staged, runFailure);

    std::string swapError;
    // When the swap fails, the verified copy is thrown away as well, and the next attempt
    // downloads it again.
    if (!swapInStaged(staged, folder, swapError))
        co_return keepWorkingSet(staged, AppL10n::tr("落盘 %@ 失败: %@", folder, swapError));
    if (streaming) {
        // The streaming set has no manifest to record, so it is done here.
        streamingBusy_ = false;
        publish(ModelDownloadState::ready());
        co_return;
    }
    // Cache and manifest follow the swap, so neither names the new files before they are in place;
    // the flag is cleared before ready is announced.
    writeManifestCache(modelsDir_ / manifestCacheFilename, *fetched);
    setManifest(fetched);
    offlineBusy_ = false;
    publish(ModelDownloadState::ready());
}

}  // namespace kh
