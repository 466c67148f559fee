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

signals:
    void stateChanged();
    void streamingStateChanged();
    void manifestChanged();
    // Bytes of the set on disk so far, the file in transfer included (for a progress view).
    void transferProgress(qint64 done, qint64 total);

private:
    struct SetRun;
    QCoro::Task<bool> downloadFiles(SetRun& run);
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
};

}  // namespace kh
