#pragma once
// The status tab's Claude Code card over the usage manager and the hook session store, the three
// demo cards that preview the tab without real agents, and the rule that picks the cards.

#include "agents/monitors/agent_provider.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kh {

class ClaudeHookSessionStore;
class ClaudeUsageManager;

// Reads its managers on every call and caches nothing. Main thread only.
class ClaudeCodeProvider final : public AgentProvider {
public:
    ClaudeCodeProvider(const ClaudeUsageManager& usage, const ClaudeHookSessionStore& hooks,
                       std::function<std::optional<std::string>()> selectedSessionId);

    std::string shortName() const override { return "CC"; }
    std::string displayName() const override { return "Claude Code"; }
    std::string iconAssetName() const override { return "ClaudeCodeIcon"; }
    AgentBillingMode billingMode() const override;
    AgentUsageSnapshot usage() const override;
    std::vector<HookSession> activeSessions() const override;
    std::vector<HookSession> inactiveSessions() const override;
    std::optional<AgentBillingMode::Badge> identityBadge() const override;
    std::optional<std::string> identityBadgeHelp() const override;

private:
    const ClaudeUsageManager& usage_;
    const ClaudeHookSessionStore& hooks_;
    std::function<std::optional<std::string>()> selectedSessionId_;
};

// Demo cards: constant answers, sessions aged relative to the moment they are read.
class DemoProvider : public AgentProvider {
public:
    AgentUsageSnapshot usage() const override { return defaultUsageSnapshot(); }
    std::optional<AgentBillingMode::Badge> identityBadge() const override { return std::nullopt; }
    std::optional<std::string> identityBadgeHelp() const override { return std::nullopt; }
    std::vector<HookSession> activeSessions() const override { return {}; }
    std::vector<HookSession> inactiveSessions() const override { return {}; }
};

class MockCodexProvider final : public DemoProvider {
public:
    std::string shortName() const override { return "Codex"; }
    std::string displayName() const override { return "Codex"; }
    std::string iconAssetName() const override { return "terminal"; }  // a system symbol
    AgentBillingMode billingMode() const override;
    std::optional<AgentBillingMode::Badge> identityBadge() const override;
};

class MockTierProvider final : public DemoProvider {
public:
    std::string shortName() const override { return "CC"; }
    std::string displayName() const override { return "Claude Code"; }
    std::string iconAssetName() const override { return "ClaudeCodeIcon"; }
    AgentBillingMode billingMode() const override { return AgentBillingMode::unknown(); }
    std::vector<HookSession> activeSessions() const override;
    std::vector<HookSession> inactiveSessions() const override;
};

class MockBgSessionProvider final : public DemoProvider {
public:
    std::string shortName() const override { return "CC"; }
    std::string displayName() const override { return "Claude Code"; }
    std::string iconAssetName() const override { return "ClaudeCodeIcon"; }
    AgentBillingMode billingMode() const override { return AgentBillingMode::unknown(); }
    std::vector<HookSession> activeSessions() const override;
};

// What decides the status tab's cards. The makers build the real providers.
struct StatusTabProviderInputs {
    bool claudeCodeInstalled = false;
    bool codexInstalled = false;
    std::function<std::unique_ptr<AgentProvider>()> makeClaudeCode;
    std::function<std::unique_ptr<AgentProvider>()> makeCodex;  // the Codex session monitor's card
    bool mockCodexEnabled = false;                              // user default "mockCodexEnabled"
    std::vector<std::string> launchArguments;
};

// Claude Code when installed; then Codex when installed, else at most one demo card.
std::vector<std::unique_ptr<AgentProvider>> statusTabProviders(const StatusTabProviderInputs& inputs);

}  // namespace kh
