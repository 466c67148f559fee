#pragma once
// The work context that prompt templates are scored against: the application in front, one agent
// session and the git state of that session's folder, with the context's JSON form (sent to the
// fast LLM) and its fingerprint (the recommendation cache key).

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/hooks/hook_session.h"
#include "assist/prompt_template.h"

namespace kh {

enum class PromptForegroundAppCategory { codingHost, aiChat, notes, mail, browser, general };
std::string_view toRaw(PromptForegroundAppCategory c);
// For tests: the category a raw value names.
std::optional<PromptForegroundAppCategory> promptForegroundAppCategoryFromRaw(std::string_view raw);
// Only in front of a coding host or an AI chat does an agent session belong to the context.
bool usesRecentAgentSession(PromptForegroundAppCategory c);

struct PromptForegroundApplication {
    std::string bundleIdentifier;  // the application id as reported, case unchanged; empty: none
    std::string localizedName;     // empty when none is known
    PromptForegroundAppCategory category = PromptForegroundAppCategory::general;

    // Classifies the id and fills the category.
    static PromptForegroundApplication make(std::string appId, std::string name);
    // Case-insensitive on the id; the Linux ids of the same applications are members too.
    static PromptForegroundAppCategory classify(std::string_view appId);
    std::optional<PromptTemplateProvider> inferredAgentProvider() const;
};

struct GitPromptState {
    bool dirty = false;
    bool ahead = false;
    std::string projectName;
    std::vector<std::string> changedAreas;
    bool operator==(const GitPromptState&) const = default;
};

// The pure part of the git inspection: `status --porcelain` and `rev-list --count` outputs.
std::vector<std::string> changedAreasFromStatus(std::string_view statusOutput);
bool aheadFromRevListCount(std::string_view output);

// Runs git with the given arguments in a folder; git's standard output, empty on any failure.
using GitRunner = std::function<QCoro::Task<std::string>(std::vector<std::string> args, std::string cwd)>;

struct GitRunOptions {
    std::string program = "/usr/bin/git";
    // Git can hang on a network file system or a huge repository: the whole process group is
    // killed at this limit and the output counts as empty.
    std::chrono::milliseconds timeout{3000};
};
// Never takes the optional index lock (the agent's own git commands must not fail on it) and
// never starts a file-system monitor daemon.
GitRunner makeGitRunner(GitRunOptions options = {});
QCoro::Task<GitPromptState> inspectGit(std::optional<std::string> cwd, GitRunner run);

struct PromptRecommendationContext {
    PromptTemplateProvider provider = PromptTemplateProvider::general;
    PromptWorkPhase phase = PromptWorkPhase::starting;
    bool hasUncommittedChanges = false;
    bool hasError = false;
    bool branchAhead = false;
    std::string projectName;
    std::string taskSummary;
    std::vector<std::string> changedAreas;
    std::string foregroundAppName;
    PromptForegroundAppCategory foregroundAppCategory = PromptForegroundAppCategory::general;

    std::string fingerprint() const;
    bool operator==(const PromptRecommendationContext&) const = default;
};

nlohmann::json toJson(const PromptRecommendationContext& c);
// For tests: reads back what toJson writes.
std::optional<PromptRecommendationContext> promptRecommendationContextFromJson(const nlohmann::json& v);

// Which session the context uses, by the frontmost application's category and agent family, the
// exclusive selection and the newest session of each store.
struct PromptSessionSources {
    std::optional<std::string> selectedSessionId;
    const std::map<std::string, HookSession>* hookSessions = nullptr;
    const std::map<std::string, HookSession>* codexSessions = nullptr;
};
std::optional<HookSession> choosePromptSession(const PromptForegroundApplication& foreground,
                                               const PromptSessionSources& sources);

// The context for a session (or none) and the captured application. Never fails.
QCoro::Task<PromptRecommendationContext> collectPromptContext(std::optional<HookSession> session,
                                                              PromptForegroundApplication foreground,
                                                              GitRunner git);
// The context's phase and names without git (the pure part of collection).
PromptRecommendationContext promptContextFrom(const std::optional<HookSession>& session,
                                              const PromptForegroundApplication& foreground,
                                              const GitPromptState& git);

}  // namespace kh
