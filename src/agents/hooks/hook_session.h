#pragma once
// The agent session model: one coding-agent session, what it is doing, and the tool permission
// it may be waiting for.

#include "agents/monitors/background_task_info.h"
#include "usage/subagent_info.h"
#include "usage/transcript_snapshot.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

// Any JSON value (null, Boolean, number, string, array or object).
using AnyCodable = nlohmann::json;

// One pending tool-permission request; fixed at creation.
struct PermissionContext {
    std::string toolUseId;
    std::string toolName;
    std::optional<std::map<std::string, AnyCodable>> toolInput;
    std::chrono::system_clock::time_point receivedAt{};

    // The tool input as display text, one "key: value" line per entry; absent without input.
    std::optional<std::string> formattedInput() const;
};

// What an agent is doing; only the approval wait carries a payload.
class SessionPhase {
public:
    enum class Kind { waitingForApproval, idle, processing, waitingForInput, compacting, ended };

    SessionPhase() = default;  // idle
    static SessionPhase waitingForApproval(PermissionContext context) {
        SessionPhase p(Kind::waitingForApproval);
        p.permission_ = std::move(context);
        return p;
    }
    static SessionPhase idle() { return SessionPhase(Kind::idle); }
    static SessionPhase processing() { return SessionPhase(Kind::processing); }
    static SessionPhase waitingForInput() { return SessionPhase(Kind::waitingForInput); }
    static SessionPhase compacting() { return SessionPhase(Kind::compacting); }
    static SessionPhase ended() { return SessionPhase(Kind::ended); }

    Kind kind() const { return kind_; }
    bool is(Kind k) const { return kind_ == k; }
    // The pending request; null unless kind() is waitingForApproval.
    const PermissionContext* permission() const { return permission_ ? &*permission_ : nullptr; }

    // Untranslated label (the lookup key for the translation layer).
    std::string_view displayNameSource() const;
    // English form for log lines: the case name, or "waitingForApproval(<tool>)".
    std::string description() const;

    // Two approval waits are equal when their tool-use ids match; other cases by case alone.
    friend bool operator==(const SessionPhase& a, const SessionPhase& b) {
        if (a.kind_ != b.kind_) return false;
        if (a.kind_ != Kind::waitingForApproval) return true;
        return a.permission_->toolUseId == b.permission_->toolUseId;
    }

private:
    explicit SessionPhase(Kind k) : kind_(k) {}
    Kind kind_ = Kind::idle;
    std::optional<PermissionContext> permission_;
};

// One agent session (Claude Code via hooks, or Codex via its logs). Identified by `id`.
struct HookSession {
    std::string id;
    std::string cwd;
    SessionPhase phase;
    std::optional<std::int64_t> pid;
    std::optional<std::string> tty;
    std::optional<std::string> lastTool;
    std::chrono::system_clock::time_point lastActivity{};
    std::optional<std::string> name;
    std::optional<std::string> transcriptPath;
    std::optional<std::string> permissionMode;
    std::optional<std::string> agentId;
    std::optional<std::string> agentType;
    std::optional<TranscriptSnapshot> transcriptSnapshot;
    std::vector<BackgroundTaskInfo> backgroundTasks;
    bool isBackgroundOrphan = false;
    std::optional<std::chrono::system_clock::time_point> completedAt;
    bool hasError = false;
    std::optional<std::string> lastError;
    int toolFailureCount = 0;
    bool modelInferring = false;
    std::optional<std::chrono::system_clock::time_point> errorEndedAt;

    // Name shown outside the status tab: the transcript title when the snapshot has one (even an
    // empty one), else `name`, else the last path component of `cwd`.
    std::string displayName() const;
};

// Last component of a path the way file managers show it: trailing slashes ignored, "/" stays "/".
std::string lastPathComponent(std::string_view path);

}  // namespace kh
