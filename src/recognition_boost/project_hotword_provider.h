#pragma once
// Hotwords from the project an agent session works in: the folder's name, file and folder
// names, identifiers of recently changed source files and declared dependencies. One cache slot
// per process (one working directory, under 180 s). The directory walk never follows symbolic
// links, reads only regular files and is bounded in entries visited and in time; on the main
// thread a cache miss is computed on a worker queue instead of blocking.

#include <QObject>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {
class Clock;
struct HookSession;

// The fields of an agent session the provider reads.
struct ProjectHotwordSession {
    std::string cwd;
    std::optional<std::string> name;
    std::optional<std::string> customTitle;  // the transcript's title, when it has one
    static ProjectHotwordSession from(const HookSession& session);
};

// Bounds of the project walk.
struct ProjectWalkLimits {
    std::size_t maxRecorded = 5000;
    std::size_t maxDepth = 8;
    std::size_t maxVisited = 50'000;  // entries looked at, recorded or not
    std::chrono::milliseconds timeBudget{2000};
};

struct ProjectHotwordProvider {
    struct SourceFileCandidate {
        std::filesystem::path url;
        std::string relativePath;
        std::uint64_t size = 0;
        std::optional<std::chrono::system_clock::time_point> modifiedAt;  // absent: distant past
        std::size_t depth = 0;
    };
    struct WalkResult {
        std::vector<std::string> fileWords;
        std::vector<std::string> folderWords;
        std::vector<SourceFileCandidate> candidates;
        std::size_t visited = 0;
        bool stoppedEarly = false;  // the visit or time budget ran out
    };
    using WalkLimits = ProjectWalkLimits;

    static constexpr std::chrono::seconds kCacheLifetime{180};

    // At most `limit` distinct words. On the main thread a cache miss returns the project's words
    // of the expired entry (else only the project's own name) for now and computes the full list
    // on a worker queue for the next call.
    static std::vector<std::string> hotwords(const HookSession& session, long limit);
    static std::vector<std::string> hotwords(const ProjectHotwordSession& session, long limit,
                                             Clock* clock = nullptr);
    // Computes on the worker queue and hands the words to `done` on the main thread, unless
    // `context` (an object of the main thread) was destroyed meanwhile.
    static void requestHotwords(const ProjectHotwordSession& session, long limit, QObject* context,
                                std::function<void(std::vector<std::string>)> done, Clock* clock = nullptr);
    // The computation itself, on the calling thread (never call it on the main thread).
    static std::vector<std::string> computeBlocking(const ProjectHotwordSession& session, long limit,
                                                    Clock* clock = nullptr);
    // For tests: empties the shared cache, and waits for the worker.
    static void resetCacheForTesting();
    static void drainWorkerForTesting();

    // Building blocks, public for tests.
    static WalkResult filesystemFallbackWords(const std::filesystem::path& workingDirectory,
                                              const WalkLimits& limits = {});
    static std::vector<std::string> sourceIdentifiers(const std::vector<SourceFileCandidate>& candidates);
    static std::vector<std::string> extractIdentifiers(std::string_view text);
    static bool shouldSkipSourceIdentifier(std::string_view identifier);
    static std::vector<std::string> dependencyWords(const std::filesystem::path& workingDirectory);
    static std::vector<std::string> packageJSONWords(std::string_view contents);
    static std::vector<std::string> cargoTomlWords(std::string_view contents);
    static std::vector<std::string> simpleDependencyFileWords(std::string_view contents);
    static std::vector<std::string> clean(const std::vector<std::string>& words);
    static bool shouldSkipFile(std::string_view name);
    static bool isSourceFile(std::string_view name);
    static bool shouldSkipSourcePath(std::string_view relativePath);
    static std::vector<std::string> splitIdentifier(std::string_view name);
    static std::string fileStem(std::string_view name);
};

}  // namespace kh
