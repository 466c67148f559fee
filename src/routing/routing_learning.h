#pragma once
// Learning corrections from what the user really sends: routed speech is kept in learning records
// until the submitted prompt shows up (the agent's prompt hook, or the transcript after Enter),
// then both texts go to the correction learner as one revision. Three kinds of records: per
// session for the agent hook, one for the terminal transcript, and up to five free records for
// speech typed into the front application. Memory only; one lock guards the records, because the
// transcript learning runs on a worker thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "recognition_boost/boost_types.h"
#include "routing/input_router.h"
#include "routing/moorpty_client.h"

namespace kh {

class PtyInjector;
class RecognitionBoostStore;
class SettingsStore;

enum class AgentHookTarget { claudeCode, codex };

struct FreeRecognitionPending {
    std::string id;
    std::vector<RecognitionBoostSegment> segments;
    WallTime createdAt{};
};

struct AgentHookRecognitionPending {
    std::string id;
    std::string sessionId;
    AgentHookTarget target = AgentHookTarget::claudeCode;
    std::vector<RecognitionBoostSegment> segments;
    WallTime createdAt{};
};

struct TerminalRecognitionPending {
    std::string sid;
    std::int64_t pid = 0;
    std::string transcriptPath;
    std::uint64_t transcriptSizeBefore = 0;
    std::vector<RecognitionBoostSegment> segments;
    WallTime createdAt{};
};

struct FreeRecognitionMatch {
    FreeRecognitionPending pending;
    double score = 0;
    std::string mode;  // "full" or "sentences"
    int pairs = 0;
};

class RoutingRecognitionLearning final : public RoutingLearning {
public:
    static constexpr std::chrono::seconds kFreeJoinWindow{30};
    static constexpr std::size_t kFreeRecordLimit = 5;
    static constexpr std::chrono::seconds kFreeLifetime{120};
    static constexpr std::chrono::seconds kPendingLifetime{600};
    static constexpr Millis kPollInterval{100};
    static constexpr Millis kPollLimit{3000};
    static constexpr Millis kHookWait{1000};
    static constexpr std::size_t kMinFreeChars = 6;
    static constexpr double kMinSimilarity = 0.7;
    static constexpr double kMinLead = 0.08;
    static constexpr std::size_t kMaxSentenceComparisons = 300;

    struct Deps {
        Clock* clock = nullptr;                  // Clock::instance() when null; timers on its thread
        SettingsStore* settings = nullptr;       // the standard store when null
        RecognitionBoostStore* store = nullptr;  // the shared store when null
        const PtyInjector* injector = nullptr;   // writes Enter; without it Enter is never handled here
        // The wrapper's input line; the injector's client when empty.
        std::function<MoorptyResult<MoorptyLineSnapshot>(std::int64_t pid)> snapshotLine;
        // Where a session's transcript lies; recognitionTranscriptPath when empty.
        std::function<std::optional<std::string>(const HookSession&)> transcriptPath;
        // Runs the transcript learning off the calling thread; a detached thread when empty.
        std::function<void(std::function<void()>)> runInBackground;
        // The transcript poll's sleep and its monotonic time; the real ones when empty.
        std::function<void(Millis)> sleep;
        std::function<MonoTime()> monotonic;
    };

    explicit RoutingRecognitionLearning(Deps deps);
    ~RoutingRecognitionLearning() override;

    // The router's learning points.
    void appendFreeSegment(const std::string& learningText) override;
    void prepareForSession(const HookSession& session, const std::string& sid) override;
    void appendSessionSegment(const std::string& learningText, const HookSession& session,
                              const std::string& sid, const std::optional<std::string>& spanId) override;
    void discardSession(const std::string& sid) override;
    bool submitRevisionAndEnter(const HookSession& session, const std::string& sid) override;

    // An agent hook reported a submitted prompt (Claude Code "UserPromptSubmit", or the Codex hook).
    void handleAgentHookPromptSubmit(const std::string& sessionId, const std::optional<std::string>& prompt);

    // Single steps, exposed for tests.
    void prepareAgentHookPending(const HookSession& session, const std::string& sid);
    void prepareTerminalRevision(const HookSession& session, const std::string& sid);
    void appendAgentHookSegment(const std::string& text, const std::string& sid);
    void appendTerminalSegment(const std::string& text, const HookSession& session, const std::string& sid,
                               const std::optional<std::string>& spanId);
    std::optional<std::string> matchingAgentHookPendingKey(const std::string& sessionId);
    std::optional<FreeRecognitionMatch> bestFreeMatch(const std::string& prompt, const std::string& sid);
    // What the learner's gate keys a pair by: it passes a pair once within 600 s.
    static std::string dedupeKey(const std::string& asr, const std::string& revised);
    static std::optional<std::string> recognitionTranscriptPath(const HookSession& session);

    // For tests: the recognitions waiting to be matched.
    std::vector<FreeRecognitionPending> freeRecords() const;
    std::optional<AgentHookRecognitionPending> agentHookRecord(const std::string& sid) const;
    std::optional<TerminalRecognitionPending> terminalRecord() const;

private:
    struct State;
    void learn(const std::string& id, const std::vector<RecognitionBoostSegment>& segments,
               WallTime createdAt, const std::string& revisedText, const std::string& sid,
               const std::string& source);
    void learnFromTranscript(TerminalRecognitionPending record);
    void clearTerminalRevision(const std::string& sessionId);
    bool learningEnabled() const;
    WallTime now() const;

    Deps deps_;
    std::shared_ptr<State> state_;
};

}  // namespace kh
