/*
 * Brings a desktop application forward by trying the most exact way first and falling back when it
 * reports failure. Where a session is known, a deep link is built, checked and opened; otherwise a
 * running application is activated, and a launch is the last resort. Bundle ids are tried in array
 * order, so their order is the preference.
 */
#include "agents/approval/agent_app_activators.h"

#include "base/debug_log.h"

#include <QUrl>

#include <cctype>

namespace kh {
namespace {

// QUrl also accepts relative references as valid, so the scheme is tested separately.
bool validUrl(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

}  // namespace

// Works byte by byte on UTF-8: "a b/é" becomes "a%20b/%C3%A9". The slash stays, and "%" becomes
// "%25", so text that is already encoded would be encoded twice.
std::string percentEncodePath(const std::string& text) {
    static const std::string allowed = "-._~!$&'()*+,;=:@/";
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        // isalnum depends on the locale; the 0x80 limit keeps bytes of multibyte characters out of
        // the unescaped set.
        if (std::isalnum(c) && c < 0x80)
            out += static_cast<char>(c);
        else if (allowed.find(static_cast<char>(c)) != std::string::npos)
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

namespace CodexDesktopActivator {

bool activateRunningHost(AppActivator& apps) {
    for (const char* id : bundleIds) {
        if (!apps.isRunning(id)) continue;
        const bool ok = apps.activateRunning(id);
        debugLog(std::string("[Codex Desktop] activate bundle=") + id +
                 " success=" + (ok ? "true" : "false"));
        if (ok) return true;
        // There is no stronger way to force a window forward on this desktop.
        debugLog(std::string("[Codex Desktop] force-front bundle=") + id + " success=false");
    }
    return false;
}

void bringToFront(AppActivator& apps, Clock& clock, const std::optional<std::string>& threadId) {
    // An empty thread id counts as none, and a link that can't be opened falls through to plain
    // activation.
    if (threadId && !threadId->empty()) {
        const std::string link = "codex://threads/" + *threadId;
        if (validUrl(link) && apps.openUrl(link)) {
            activateRunningHost(apps);
            // The callback holds apps by reference, so apps must outlive the 350 ms delay.
            clock.singleShot(Millis(350), [&apps] { activateRunningHost(apps); });
            return;
        }
    }
    if (activateRunningHost(apps)) return;
    for (const char* id : bundleIds)
        if (apps.launch(id)) return;
}

}  // namespace CodexDesktopActivator

namespace CodexVSCodeActivator {

void bringToFront(AppActivator& apps) {
    for (const char* id : bundleIds)
        if (apps.isRunning(id)) {
            // The first running variant ends the search whether or not its activation succeeds, so
            // nothing is launched beside it.
            apps.activateRunning(id);
            return;
        }
    for (const char* id : bundleIds)
        if (apps.launch(id)) return;
}

}  // namespace CodexVSCodeActivator

namespace ClaudeDesktopActivator {

std::optional<std::string> resumeLink(const std::string& sessionId,
                                      const std::optional<std::string>& desktopId,
                                      const std::string& webHost) {
    const std::string link = desktopId ? "claude://" + webHost + "/epitaxy/" + percentEncodePath(*desktopId)
                                       : "claude://resume?session=" + sessionId;
    if (!validUrl(link)) return std::nullopt;
    return link;
}

void activateApp(AppActivator& apps) {
    if (apps.isRunning(bundleId)) {
        apps.activateRunning(bundleId);
        return;
    }
    apps.launch(bundleId);
}

void resume(AppActivator& apps, const std::string& sessionId, const SessionMapping& mapping,
            const std::string& webHost) {
    // An empty mapping function is allowed and means no desktop id is known; calling it would
    // throw.
    const auto desktopId = mapping ? mapping(sessionId) : std::nullopt;
    const auto link = resumeLink(sessionId, desktopId, webHost);
    if (!link || !apps.openUrl(*link)) activateApp(apps);
}

}  // namespace ClaudeDesktopActivator
}  // namespace kh
