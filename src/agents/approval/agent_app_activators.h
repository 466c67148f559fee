#pragma once
// Brings an agent's desktop application to the front, as close to a session as it can: a Codex
// desktop thread or a Claude desktop session by deep link, else the running application, else a
// launch of the installed one. On Linux these applications are usually absent, so the calls end
// in their fallbacks and do nothing visible. Opening a link blocks while its handler is looked
// up, so the application makes those calls on a worker thread of their own (AgentAppActivation),
// whose clock brings the delayed activation back to that thread. Failures are only logged.

#include "base/clock.h"
#include "platform/app_activator.h"

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace kh {

namespace CodexDesktopActivator {
inline constexpr std::array<const char*, 2> bundleIds{"com.openai.codex", "com.openai.chat"};
// Opens "codex://threads/<id>" (then activates the host now and 0.35 s later), else activates a
// running Codex or ChatGPT application, else launches the first one installed.
void bringToFront(AppActivator& apps, Clock& clock, const std::optional<std::string>& threadId);
bool activateRunningHost(AppActivator& apps);
}  // namespace CodexDesktopActivator

namespace CodexVSCodeActivator {
inline constexpr std::array<const char*, 2> bundleIds{"com.microsoft.VSCode", "com.microsoft.VSCodeInsiders"};
void bringToFront(AppActivator& apps);
}  // namespace CodexVSCodeActivator

namespace ClaudeDesktopActivator {
inline constexpr const char* bundleId = "com.anthropic.claudefordesktop";
inline constexpr const char* defaultWebHost = "claude.ai";
// The Claude desktop application's own session id for a CLI session id, when it has a record.
using SessionMapping = std::function<std::optional<std::string>(const std::string& cliSessionId)>;
// The deep link for a session (none when it would not be a valid URL).
std::optional<std::string> resumeLink(const std::string& sessionId,
                                      const std::optional<std::string>& desktopId,
                                      const std::string& webHost = defaultWebHost);
void resume(AppActivator& apps, const std::string& sessionId, const SessionMapping& mapping,
            const std::string& webHost = defaultWebHost);
void activateApp(AppActivator& apps);
}  // namespace ClaudeDesktopActivator

// Percent-encodes every byte a URL path may not hold as it is.
std::string percentEncodePath(const std::string& text);

}  // namespace kh
