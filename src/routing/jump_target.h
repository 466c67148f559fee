#pragma once
// Where an agent session lives on the screen: the kind of application hosting it, that
// application's identity and the locators inside it (tty, terminal session id, tmux target,
// working directory …). Targets are merged from every hook event into one in-memory store.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

enum class SessionHostKind {
    codexDesktop,
    claudeDesktop,
    chatGPT,
    terminal,
    iTerm,
    ghostty,
    tmux,
    vsCode,
    unknown
};

// How reliable a target's locator is; a higher value ranks higher.
enum class JumpTargetConfidence : int { fallback = 0, inferred = 1, hook = 2, stableIdentifier = 3 };

struct SessionJumpTarget {
    std::string sessionId;
    SessionHostKind hostKind = SessionHostKind::unknown;
    std::optional<std::string> appName;
    std::optional<std::string> bundleIdentifier;  // on Linux: the desktop-file id
    std::optional<std::string> threadId;
    std::optional<std::int64_t> pid;
    std::optional<std::string> tty;
    std::optional<std::string> terminalSessionId;
    std::optional<std::string> paneId;
    std::optional<std::string> tmuxTarget;
    std::optional<std::string> workingDirectory;
    std::optional<std::string> workspacePath;
    std::optional<std::string> displayTitle;
    std::chrono::system_clock::time_point capturedAt{};
    JumpTargetConfidence confidence = JumpTargetConfidence::fallback;

    // Takes the newer target's present values (an absent one never clears), its host kind unless
    // it is unknown, the later date and the higher confidence. Another session's target is ignored.
    void merge(const SessionJumpTarget& newer);

    // The host kind of a terminal application name; any tmux target (even an empty one) is tmux.
    static SessionHostKind hostKindFor(const std::optional<std::string>& terminalApp,
                                       const std::optional<std::string>& tmuxTarget);

    bool operator==(const SessionJumpTarget&) const = default;
};

// The process-wide target store; entries are only ever merged, never removed.
class SessionJumpTargetStore {
public:
    static SessionJumpTargetStore& shared();

    void update(const SessionJumpTarget& target);
    std::optional<SessionJumpTarget> target(const std::string& sessionId) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, SessionJumpTarget> targets_;
};

struct ClaudeDesktopSessionMapping {
    std::string desktopSessionId;
    std::string cliSessionId;
    std::filesystem::file_time_type modifiedAt{};
    bool operator==(const ClaudeDesktopSessionMapping&) const = default;
};

// Finds the Claude desktop application's own session for a command-line session id among the
// JSON record files two folder levels below `base`.
struct ClaudeDesktopSessionResolver {
    static std::optional<ClaudeDesktopSessionMapping> mapping(const std::string& cliSessionId,
                                                              const std::filesystem::path& base);
};

}  // namespace kh
