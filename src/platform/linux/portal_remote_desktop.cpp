// Typing on Wayland desktops without a virtual keyboard for clients (GNOME, KDE): the desktop
// portal's RemoteDesktop interface lets the user grant this application the keyboard; from
// version 2 of the interface the grant is kept as the portal's restore token, so later runs ask
// nothing (version 1, KDE Plasma 5.27, keeps nothing, and no token is read or written). A text is
// put on the Wayland clipboard whole and pasted with Control+V through the portal's keysym calls;
// it stays on the clipboard afterwards, so a paste that did not arrive is never lost.
//
// The compositor may combine the portal's keys with the modifiers still held on the keyboard (KWin
// does; KDE ends a global shortcut when its last key is released, Alt still down, and a command
// bound to a key runs while the key is held): Control+V would arrive as Control+Alt+V and paste
// nothing. So every combination we post releases the other modifiers through the portal once its
// own first modifier is down (a modifier pressed and released alone could open a menu).
//
// The session is asked for at the first text, not at start-up, so the dialog comes when the user
// knows why. Waits are bounded: the dialog 60 s (TypingSessionHooks::dialogLimit), every other
// call 5 s. A refusal is final for this
// run; a dialog left unanswered is asked again a minute later. Without a grant (refused, timed
// out, the portal gone) every text goes on the clipboard and the user is told to paste it.
//
// Which application has the focus is not known here (a Wayland client is not told), so the paste
// is the one every kind of window takes: Shift+Insert, with the text on both the clipboard and
// the primary selection. GTK, Qt and Chromium windows paste the clipboard with it; terminals
// (Konsole, GNOME Terminal, foot, kitty, Alacritty, xterm under Xwayland) paste the primary
// selection, and Control+V would reach their program as ^V. When the primary selection does not
// take the text (KWin 5.27 offers wl-copy none), the paste follows the active window as KWin
// names it (kwin_active_window): Control+Shift+V in a terminal, Control+V elsewhere, both from the
// clipboard; where no window is named, Control+V (never an old selection pasted into a terminal)
// and the user is told the text is on the clipboard.
//
// KWin lets go, for our paste, a modifier the person still holds when the portal releases it, so
// on KDE the paste goes out at once, Alt still down. Mutter (GNOME) keeps every modifier held on
// the keyboard whatever the portal releases: there the paste waits, at most as long as the caller
// allows, until the compositor shows no modifier held (wayland_modifiers). Where that cannot be
// read, the text is pasted and the user told at once that it is on the clipboard.
//
// The first paste after the desktop's dialog waits 400 ms from the answer, so that the dialog has gone
// and the focus is back in the window the person was in.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "base/debug_log.h"
#include "base/serial_queue.h"
#include "platform/key_codes.h"
#include "platform/linux/portal_request.h"
#include "platform/linux/wayland_session.h"

namespace kh {
namespace {

constexpr auto kInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr std::chrono::milliseconds kCallLimit{5000};
constexpr std::chrono::seconds kAskAgainAfter{60};
// How long the focus may take to come back to the window the person was in once the dialog went.
constexpr std::chrono::milliseconds kSettleAfterDialog{400};
// Longer than a grant restored without a dialog takes.
constexpr std::chrono::milliseconds kDialogWasShown{300};
// How long KWin may take to name its active window.
constexpr std::chrono::milliseconds kAskWindowLimit{1000};
constexpr std::uint32_t kKeyboardDevice = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr int kControlL = 0xffe3, kLetterV = 'v', kShiftL = 0xffe1, kInsert = 0xff63;
constexpr int kLevel3Shift = 0xfe03;  // AltGr on many layouts

class PortalRemoteDesktopInput final : public SyntheticInput {
public:
    PortalRemoteDesktopInput(TypingSessionHooks hooks, unsigned version)
        : hooks_(std::move(hooks)),
          version_(version),
          busName_(QStringLiteral("kh-remote-desktop-%1").arg(quintptr(this))),
          bus_(portal::connectSessionBus(busName_)) {}

    ~PortalRemoteDesktopInput() override {
        closeSession();
        QDBusConnection::disconnectFromBus(busName_);
    }

    bool available() const override { return true; }

    bool waitForKeysReleased(std::chrono::milliseconds limit) override {
        const auto until = std::chrono::steady_clock::now() + limit;
        if (!portal_shortcut_state::waitUntilReleased(limit)) return false;
        if (portalReleasesHeldModifiers()) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const wayland_modifiers::Held held =
            wayland_modifiers::waitUntilReleased(std::max(left, std::chrono::milliseconds(0)));
        modifiersUnknown_ = held == wayland_modifiers::Held::unknown;
        return held != wayland_modifiers::Held::stillHeld;
    }

    void beginText() override { gathered_.begin(); }

    // The whole text is pasted at once: pasting part after part would let the clipboard change
    // before the application had read the part before.
    TypingOutcome endText() override {
        const std::string text = gathered_.end();
        return text.empty() ? TypingOutcome::typed : paste(text);
    }

    TypingOutcome typeText(const std::string& utf8) override {
        // No way to reach the Wayland clipboard from here: the keyboard simulator pastes through
        // the clipboard it knows, with our paste keys.
        if (!wayland_clipboard::available()) return TypingOutcome::untypable;
        if (gathered_.add(utf8)) return TypingOutcome::typed;
        return paste(utf8);
    }

    bool postKey(std::uint16_t keyCode, std::uint64_t modifiers) override {
        return postKeyEvent(keyCode, true, modifiers) && postKeyEvent(keyCode, false, modifiers);
    }

    bool postKeyEvent(std::uint16_t keyCode, bool down, std::uint64_t modifiers) override {
        const std::uint32_t sym = keysymForKeyCode(keyCode).value_or(0);
        if (!sym) return false;
        std::vector<int> mods;
        for (const ModifierKey& m : kModifierKeys)
            if (modifiers & m.bit) mods.push_back(static_cast<int>(m.leftKeysym));
        std::lock_guard lock(sessionMutex_);
        if (!ensureSession()) return false;
        bool ok = true;
        if (down) {
            for (int m : mods)
                ok = ok && keysym(m, true);
            if (!mods.empty()) ok = ok && releaseOtherModifiers();
            ok = ok && keysym(static_cast<int>(sym), true);
        } else {
            ok = keysym(static_cast<int>(sym), false);
            for (auto it = mods.rbegin(); it != mods.rend(); ++it)
                ok = keysym(*it, false) && ok;
        }
        return ok;
    }

    bool postMediaKey(MediaKey key) override {
        const int sym = keysymForMediaKey(key);
        std::lock_guard lock(sessionMutex_);
        return ensureSession() && keysym(sym, true) && keysym(sym, false);
    }

    std::string currentKeyboardLayout() const override { return {}; }

private:
    TypingOutcome paste(const std::string& text) {
        if (!wayland_clipboard::setText(text)) {
            // The text stays in the history; the user hears that it was not typed.
            debugLog("[WaylandInput] the clipboard did not take the text: nothing was pasted");
            if (hooks_.textNotCopied) postToMain(hooks_.textNotCopied);
            return TypingOutcome::unavailable;
        }
        const bool primary = wayland_clipboard::setPrimaryText(text);
        std::vector<int> modifiers{kShiftL};
        int letter = kInsert;
        bool windowKnown = true;
        if (!primary) {
            const std::optional<std::string> app = portalReleasesHeldModifiers()
                                                       ? kwin_active_window::application(kAskWindowLimit)
                                                       : std::nullopt;
            windowKnown = app.has_value();
            const bool terminal = app && hooks_.isTerminalApp && hooks_.isTerminalApp(*app);
            modifiers = terminal ? std::vector<int>{kControlL, kShiftL} : std::vector<int>{kControlL};
            letter = kLetterV;
            debugLog(
                std::string("[WaylandInput] the primary selection did not take the text: pasting with ") +
                (terminal ? "Control+Shift+V" : "Control+V") + " into " + app.value_or("<unknown>"));
        }
        bool pasted = false;
        {
            std::lock_guard lock(sessionMutex_);
            if (ensureSession()) {
                settleAfterDialog();
                pasted = true;
                for (int m : modifiers)
                    pasted = pasted && keysym(m, true);
                pasted = pasted && releaseOtherModifiers() && keysym(letter, true);
                // Released whatever happened to the presses.
                pasted = keysym(letter, false) && pasted;
                for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
                    pasted = keysym(*it, false) && pasted;
            }
        }
        if (!pasted) {
            debugLog("[WaylandInput] the text could not be pasted: it was left on the clipboard");
            tell();
            return TypingOutcome::unavailable;
        }
        if (!windowKnown) {
            tell();
        } else if (modifiersUnknown_.exchange(false)) {
            // Nothing told whether a modifier was still held: the paste may have gone nowhere.
            debugLog("[WaylandInput] the held modifiers could not be read: the paste may have met one");
            tell();
        }
        return TypingOutcome::typed;
    }

    void tell() {
        if (hooks_.textLeftOnClipboard) postToMain(hooks_.textLeftOnClipboard);
    }

    // KDE's KWin combines the portal's releases with the keyboard's state, so a modifier held
    // there is let go for our paste; mutter keeps it down.
    static bool portalReleasesHeldModifiers() {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        return desktop && std::string_view(desktop).find("KDE") != std::string_view::npos;
    }

    // The dialog the grant came with has the focus until it is gone; the window the person was
    // in gets it back once the desktop has unmapped the dialog.
    void settleAfterDialog() {
        if (!grantedAt_) return;
        const auto settled = *grantedAt_ + kSettleAfterDialog;
        grantedAt_.reset();
        std::this_thread::sleep_until(settled);
    }

    // Releases every modifier this adapter does not hold itself, whether or not it is down.
    bool releaseOtherModifiers() {
        std::vector<int> others;
        for (const ModifierKey& m : kModifierKeys)
            for (auto sym : {m.leftKeysym, m.rightKeysym})
                others.push_back(static_cast<int>(sym));
        others.push_back(kLevel3Shift);
        bool ok = true;
        for (int sym : others)
            if (!held_.count(sym)) ok = ok && keysym(sym, false);
        if (!ok) debugLog("[WaylandInput] the modifiers held on the keyboard could not be released");
        return ok;
    }

    bool keysym(int sym, bool pressed) {
        QDBusMessage m =
            QDBusMessage::createMethodCall(QLatin1String(portal::kService), QLatin1String(portal::kPath),
                                           QLatin1String(kInterface), QStringLiteral("NotifyKeyboardKeysym"));
        m << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap() << sym << uint(pressed ? 1 : 0);
        const QDBusMessage reply = bus_.call(m, QDBus::Block, static_cast<int>(kCallLimit.count()));
        if (reply.type() == QDBusMessage::ReplyMessage) {
            if (pressed)
                held_.insert(sym);
            else
                held_.erase(sym);
            return true;
        }
        debugLog("[WaylandInput] the portal refused a key: " + reply.errorName().toStdString());
        // The session was closed by the desktop or the portal went away: ask again next time.
        session_.clear();
        held_.clear();
        return false;
    }

    // A granted session, asking for one when there is none (only off the main thread: the dialog
    // may take a minute). False when none can be had now.
    bool ensureSession() {
        if (!session_.isEmpty()) return true;
        if (refused_) return false;
        if (askedAt_ && std::chrono::steady_clock::now() - *askedAt_ < kAskAgainAfter) return false;
        if (!QCoreApplication::instance() ||
            QThread::currentThread() == QCoreApplication::instance()->thread())
            return false;
        // Version 1 of the interface has no restore token: nothing to read from the store (the
        // keyring may take seconds to answer).
        const bool keepsGrant = version_ >= 2;
        if (!tokenLoaded_ && keepsGrant) {
            // Read when first needed, here off the main thread: the store may take a moment.
            tokenLoaded_ = true;
            if (hooks_.loadRemoteDesktopToken) restoreToken_ = hooks_.loadRemoteDesktopToken();
        }
        askedAt_ = std::chrono::steady_clock::now();
        QString session;
        const QString sessionToken = portal::newToken();
        portal::Response r = portal::Call::wait(
            bus_, QLatin1String(kInterface), QStringLiteral("CreateSession"),
            {QVariantMap{{QStringLiteral("session_handle_token"), sessionToken}}}, kCallLimit);
        if (r.outcome != portal::Outcome::granted) return failed("CreateSession", r);
        session = portal::sessionHandleFrom(r.results);
        QVariantMap select{{QStringLiteral("types"), kKeyboardDevice}};
        if (keepsGrant) select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        if (keepsGrant && !restoreToken_.empty())
            select.insert(QStringLiteral("restore_token"), QString::fromStdString(restoreToken_));
        r = portal::Call::wait(bus_, QLatin1String(kInterface), QStringLiteral("SelectDevices"),
                               {QVariant::fromValue(QDBusObjectPath(session)), select}, kCallLimit);
        if (r.outcome != portal::Outcome::granted) return failed("SelectDevices", r, session);
        const auto startedAt = std::chrono::steady_clock::now();
        r = portal::Call::wait(bus_, QLatin1String(kInterface), QStringLiteral("Start"),
                               {QVariant::fromValue(QDBusObjectPath(session)), QString(), QVariantMap()},
                               hooks_.dialogLimit);
        const auto answeredAt = std::chrono::steady_clock::now();
        if (r.outcome != portal::Outcome::granted) return failed("Start", r, session);
        if (!(r.results.value(QStringLiteral("devices")).toUInt() & kKeyboardDevice)) {
            debugLog("[WaylandInput] the desktop granted remote input without the keyboard");
            refused_ = true;
            closeSession(session);
            return false;
        }
        session_ = session;
        held_.clear();
        askedAt_.reset();
        if (answeredAt - startedAt >= kDialogWasShown) grantedAt_ = answeredAt;
        const std::string token = r.results.value(QStringLiteral("restore_token")).toString().toStdString();
        if (keepsGrant && !token.empty() && token != restoreToken_) {
            restoreToken_ = token;
            if (hooks_.saveRemoteDesktopToken)
                postToMain([save = hooks_.saveRemoteDesktopToken, token] { save(token); });
        }
        debugLog("[WaylandInput] the desktop granted the keyboard through the remote-desktop portal");
        return true;
    }

    bool failed(const char* step, const portal::Response& r, const QString& session = {}) {
        if (!session.isEmpty()) closeSession(session);
        if (r.outcome == portal::Outcome::cancelled) {
            refused_ = true;
            debugLog(std::string("[WaylandInput] the keyboard was refused in the desktop's dialog (") + step +
                     ")");
            // A kept grant that no longer works is forgotten.
            const bool hadToken = !restoreToken_.empty();
            restoreToken_.clear();
            if (hadToken && hooks_.saveRemoteDesktopToken)
                postToMain([save = hooks_.saveRemoteDesktopToken] { save({}); });
        } else {
            debugLog(std::string("[WaylandInput] the remote-desktop portal did not answer ") + step + ": " +
                     (r.outcome == portal::Outcome::timedOut ? "no answer in time" : r.error.toStdString()));
        }
        return false;
    }

    void closeSession(const QString& session) {
        bus_.call(QDBusMessage::createMethodCall(QLatin1String(portal::kService), session,
                                                 QStringLiteral("org.freedesktop.portal.Session"),
                                                 QStringLiteral("Close")),
                  QDBus::Block, 1000);
    }
    void closeSession() {
        std::lock_guard lock(sessionMutex_);
        if (!session_.isEmpty()) closeSession(session_);
        session_.clear();
    }

    TypingSessionHooks hooks_;
    unsigned version_;
    QString busName_;
    QDBusConnection bus_;
    GatheredText gathered_;
    std::mutex sessionMutex_;  // the portal session and the grant
    QString session_;
    std::set<int> held_;  // keysyms pressed through the session and not released
    std::string restoreToken_;
    bool tokenLoaded_ = false;
    bool refused_ = false;
    std::optional<std::chrono::steady_clock::time_point> askedAt_;
    std::optional<std::chrono::steady_clock::time_point> grantedAt_;  // after a dialog, not pasted yet
    std::atomic<bool> modifiersUnknown_{false};  // the last wait could not read the modifiers
};

}  // namespace

std::unique_ptr<SyntheticInput> makePortalRemoteDesktopInput(TypingSessionHooks hooks) {
    const unsigned version = portalVersion(kInterface, std::chrono::milliseconds(2000));
    if (version < 1) return nullptr;
    return std::make_unique<PortalRemoteDesktopInput>(std::move(hooks), version);
}

}  // namespace kh
