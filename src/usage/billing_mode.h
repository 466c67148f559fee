#pragma once
// How an agent family is paid for: the rules that turn the agents' own evidence into a billing
// mode, and the blocking probes that gather Claude Code's evidence (its auth-status command, the
// environment, its settings file and a login shell). Only the presence of a key matters: no key
// value is ever kept, logged or passed on.

#include "usage/agent_usage.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

// What the login-shell probe found.
struct ClaudeShellEnvironmentEvidence {
    std::optional<std::string> baseURL;
    bool hasAPICredential = false;
    bool operator==(const ClaudeShellEnvironmentEvidence&) const = default;
};

// Claude Code's API configuration from environment, settings file and login shell.
struct ClaudeAPIConfiguration {
    std::optional<std::string> baseURL;
    bool hasAPICredential = false;
    bool operator==(const ClaudeAPIConfiguration&) const = default;
};

namespace ClaudeShellEnvironmentProbe {
inline constexpr std::string_view marker = "KLH_CLAUDE_ENV_V1";
// The script the login shell runs: the marker, the base URL and whether a key is set (never the key).
std::string script();
// Reads the lines after the last marker; none without a credential line.
std::optional<ClaudeShellEnvironmentEvidence> parse(std::string_view bytes);
}  // namespace ClaudeShellEnvironmentProbe

// Turns a configured base URL into the endpoint badge; the agent-monitor side supplies the real
// classifier, `plainEndpointClassification` stands in without one.
using EndpointClassifier = std::function<APIEndpointClassification(const std::optional<std::string>&)>;
// "API" and, for a non-empty base URL, that URL (trimmed) as help text.
APIEndpointClassification plainEndpointClassification(const std::optional<std::string>& baseURL);

namespace AgentBillingModeDetector {
// Claude Code rules over the auth-status output.
AgentBillingMode claude(const std::optional<std::string>& authStatus, bool hasExplicitAPICredential,
                        const APIEndpointClassification& endpoint);
// Codex rules over "auth.json" and the plan type of the latest rate-limit report.
AgentBillingMode codex(const std::optional<std::string>& authJson,
                       const std::optional<std::string>& latestPlanType,
                       const APIEndpointClassification& endpoint);
}  // namespace AgentBillingModeDetector

// The namespaced authentication claim of a Codex identity token.
inline constexpr std::string_view kCodexAuthClaim = "https://api.openai.com/auth";
// The "chatgpt_plan_type" claim of a Codex identity token; the token is only read, never verified.
std::optional<std::string> codexJwtPlanType(std::string_view token, std::string_view claim = kCodexAuthClaim);

// Codex's billing mode now: "auth.json" of `codexHome` read afresh, the plan of the latest report,
// else the plan claim of the stored identity token. The Codex session monitor supplies the endpoint.
AgentBillingMode codexBillingMode(const std::filesystem::path& codexHome,
                                  const std::optional<std::string>& latestPlanType,
                                  const APIEndpointClassification& endpoint);

// Where Claude Code's evidence is found; tests point every part at fixtures.
struct ClaudeBillingEnvironment {
    std::filesystem::path home;
    // Reads one process environment variable; the real environment when empty.
    std::function<std::optional<std::string>(const std::string&)> getenv;
    // The login shell to probe; the user's shell from the password database when absent. Only
    // POSIX-style shells (sh, bash, zsh, ksh, dash) are run.
    std::optional<std::string> loginShell;
    std::chrono::milliseconds shellTimeout{3'000};
    std::chrono::milliseconds authStatusTimeout{10'000};

    static ClaudeBillingEnvironment current();
};

namespace ClaudeBillingProbe {
// The user's login shell, when it is one the probes can run (see ClaudeBillingEnvironment).
std::optional<std::string> loginShellPath(const ClaudeBillingEnvironment& env);
// One variable of the environment's process environment.
std::optional<std::string> environmentValue(const ClaudeBillingEnvironment& env, const std::string& name);
// Output of "claude auth status" (Claude Code's command wherever ClaudeCodeProgram::find finds it)
// when it exits with status 0.
std::optional<std::string> runClaudeAuthStatus(const ClaudeBillingEnvironment& env);
ClaudeAPIConfiguration apiConfiguration(const ClaudeBillingEnvironment& env);
std::optional<ClaudeShellEnvironmentEvidence> loginShellAPIConfiguration(const ClaudeBillingEnvironment& env);
// One whole detection; blocking (starts up to two processes).
AgentBillingMode detect(const ClaudeBillingEnvironment& env, const EndpointClassifier& classify);
// Claude Code's command line (in ~/.local/bin, or where the last lookup found it), a desktop app
// folder, its editor extension or its transcripts are present. Cheap: no process is started.
bool isClaudeCodeInstalled(const std::filesystem::path& home);
}  // namespace ClaudeBillingProbe

}  // namespace kh
