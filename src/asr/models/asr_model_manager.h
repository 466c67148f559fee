#pragma once
// ASRModelManager: the local model store. Knows the offline set (described by a manifest from the
// model host, cached as "manifest.json") and the built-in streaming set, checks what is on disk,
// publishes both states, downloads (verified, resumable) and deletes them. Main thread only; file
// digests run on a worker thread.

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "asr/models/model_manifest.h"

namespace kh {

class HttpClient;

struct ModelDownloadState {
    enum class Kind { downloading, failed, notDownloaded, verifying, ready };
    Kind kind = Kind::notDownloaded;
    double progress = 0.0;  // downloading only
    std::string message;    // failed only
    static ModelDownloadState downloading(double p) { return {Kind::downloading, p, {}}; }
    static ModelDownloadState failed(std::string m) { return {Kind::failed, 0.0, std::move(m)}; }
    static ModelDownloadState notDownloaded() { return {}; }
    static ModelDownloadState verifying() { return {Kind::verifying, 0.0, {}}; }
    static ModelDownloadState ready() { return {Kind::ready, 0.0, {}}; }
    bool operator==(const ModelDownloadState&) const = default;
};

struct ModelStoreConfig {
    std::filesystem::path modelsDir;  // empty: AppPaths::modelsDir()
    std::string manifestUrl = "https://models.kestrelia.app/models-seaco/manifest.json";
    std::string expectedVersion = "seaco-paraformer-zh-2024-2";
    std::string streamingFolder = "tpass-stream-2024-1";
    std::vector<ModelFileSpec> streamingFiles;  // empty: the built-in list
    std::chrono::milliseconds manifestTimeout{10'000};
    std::chrono::milliseconds fileTimeout{120'000};
    std::chrono::milliseconds streamingFileTimeout{300'000};
};

// The eleven files of the two-pass streaming set, in download order.
const std::vector<ModelFileSpec>& builtInStreamingFiles();

class ASRModelManager : public QObject {
    Q_OBJECT
public:
    ASRModelManager(HttpClient& http, ModelStoreConfig config = {}, QObject* parent = nullptr);

    const ModelDownloadState& state() const { return state_; }
    const ModelDownloadState& streamingState() const { return streamingState_; }
    const std::optional<ModelManifest>& manifest() const { return manifest_; }
    const std::filesystem::path& modelsDir() const { return modelsDir_; }
    static constexpr const char* manifestCacheFilename = "manifest.json";

    std::optional<std::filesystem::path> currentVersionDir() const;
    std::optional<std::filesystem::path> installedStreamingDir() const;
    std::int64_t totalSize() const;
    std::int64_t streamingTotalSize() const;

    QCoro::Task<void> checkLocalState();
    QCoro::Task<void> checkStreamingLocalState();
    QCoro::Task<void> deleteModels();
    QCoro::Task<void> deleteStreamingModels();
    // A second call while the same set is downloading is ignored.
    QCoro::Task<void> downloadModels();
    // A streaming list without a digest for every file (the built-in one: its digests are not
    // published) fails at once, before any folder is made or any byte fetched.
    QCoro::Task<void> downloadStreamingModels();
    // Every file of the streaming list has its digest: the set can be downloaded at all.
    bool streamingSetPublished() const;
    // Downloads a set that is in place again: into a staging folder beside it, and swaps the
    // staged set in only once every file is verified. Until then the working set stays in place;
    // a failed run leaves it there (the state returns to ready and `redownloadFailure` holds the
    // message). Returns false, starting nothing, while a run of the same set is going; a set that
    // is not ready is downloaded as by downloadModels/downloadStreamingModels.
    bool redownloadModels();
    bool redownloadStreamingModels();
    // The message of the last re-download of the set that failed and kept the working set;
    // cleared when a run of the set starts and when the set is deleted.
    const std::string& redownloadFailure(bool streaming) const {
        return streaming ? streamingRedownloadFailure_ : offlineRedownloadFailure_;
    }

signals:
    void stateChanged();
    void streamingStateChanged();
    void manifestChanged();
    // Bytes of the set on disk so far, the file in transfer included (for a progress view).
    void transferProgress(qint64 done, qint64 total);

private:
    struct SetRun;
    QCoro::Task<bool> downloadFiles(SetRun& run);
    QCoro::Task<void> runRedownload(bool streaming);
    // Moves the staged set into `folder`'s place (the old one aside, then removed); false with
    // `error` when it could not, the old set then stays where it was.
    bool swapInStaged(const std::string& staged, const std::string& folder, std::string& error);
    void setState(ModelDownloadState s);
    void setStreamingState(ModelDownloadState s);
    void setManifest(std::optional<ModelManifest> m);

    HttpClient& http_;
    ModelStoreConfig config_;
    std::filesystem::path modelsDir_;
    ModelDownloadState state_;
    ModelDownloadState streamingState_;
    std::optional<ModelManifest> manifest_;
    bool offlineBusy_ = false;
    bool streamingBusy_ = false;
    std::string offlineRedownloadFailure_;
    std::string streamingRedownloadFailure_;
};

}  // namespace kh
