// Typing on Wayland desktops without a virtual keyboard for clients (GNOME, KDE): the desktop
// portal's RemoteDesktop interface lets the user grant this application the keyboard; from
// version 2 of the interface the grant is kept as the portal's restore token, so later runs ask
// nothing (version 1, KDE Plasma 5.27, keeps nothing, and no token is read or written). A text is
// put on the Wayland clipboard whole and pasted through the portal's keysym calls; where the
// paste may not have arrived, it stays on the clipboard and the user is told, so it is never lost.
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
// The person's own clipboard and primary selection, every type they offered, are given back once
// the paste landed: where a connection of ours serves the text (data control, GNOME's hand-over)
// once the target has read it, else (and for a target that never reads) after a bound of a few
// seconds. Never over someone else's copy: a selection is given back only while it still holds
// our text (served by us, or by a clipboard manager that took it over). A text that comes before
// the last one was given back leaves the content read first as the one to give back, and one the
// clipboard refused leaves that giving back in place. A text the person is told is on the
// clipboard stays there.
//
// Which application has the focus is not known here (a Wayland client is not told), so the paste
// is the one every kind of window takes: Shift+Insert, with the text on both the clipboard and
// the primary selection. GTK, Qt and Chromium windows paste the clipboard with it; terminals
// (Konsole, GNOME Terminal, foot, kitty, Alacritty, xterm under Xwayland) paste the primary
// selection, and Control+V would reach their program as ^V. When the primary selection does not
// take the text (wl-copy on KWin 5.27; through data control it does), the paste follows the
// active window as KWin names it (kwin_active_window): Control+Shift+V in a terminal, Control+V
// elsewhere, both from the clipboard; where no window is named, Control+V (never an old selection
// pasted into a terminal) and the user is told the text is on the clipboard. xterm has no key for
// the clipboard at all: nothing is pressed there, and the user is told.
//
// KWin lets go, for our paste, a modifier the person still holds when the portal releases it, so
// on KDE the paste goes out at once, Alt still down. Mutter (GNOME) keeps every modifier held on
// the keyboard whatever the portal releases: there the paste waits, at most as long as the caller
// allows, until the compositor shows no modifier held. Mutter also lets only the focused window set
// the selections, so one window of ours takes the focus once for all of it (wayland_selections:
// what the selections hold, our text on both, the wait for the modifiers) and goes before the keys.
// Where the modifiers cannot be read, the text is pasted and the user told at once that it is on
// the clipboard.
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
#include <utility>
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
// How long a paste may take to be read before the selections are given back all the same (a
// window that reads the clipboard a while after the paste key), and a moment more after the read.
constexpr std::chrono::milliseconds kGiveBackBound{5000};
constexpr std::chrono::milliseconds kAfterTheRead{150};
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
          bus_(portal::connectSessionBus(busName_)),
          restoreQueue_("waylandClipboardRestore") {}

    ~PortalRemoteDesktopInput() override {
        // A giving back still waiting for the paste's read goes now, before what we serve is
        // handed to wl-copy.
        stopping_ = true;
        restoreQueue_.drain();
        if (handedOver_) wayland_selections::keepAfterExit();
        closeSession();
        QDBusConnection::disconnectFromBus(busName_);
    }

    bool available() const override { return true; }

    // Where the portal cannot let go of a held modifier (mutter), the modifiers are read right
    // before the first key goes out, not here: a text is put on the selections first, while the
    // person may still hold the keys, and the window that reads the modifiers takes the focus
    // only after the selections did.
    bool waitForKeysReleased(std::chrono::milliseconds limit) override {
        const auto until = std::chrono::steady_clock::now() + limit;
        if (!portal_shortcut_state::waitUntilReleased(limit)) return false;
        if (portalReleasesHeldModifiers()) return true;
        std::lock_guard lock(modifiersMutex_);
        modifiersDeadline_ = until;
        return true;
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
        if (!sym || !mayPostKeys()) return false;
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
        if (!mayPostKeys()) return false;
        std::lock_guard lock(sessionMutex_);
        return ensureSession() && keysym(sym, true) && keysym(sym, false);
    }

    std::string currentKeyboardLayout() const override { return {}; }

private:
    // The wait waitForKeysReleased left for the first key: until no modifier is held on the
    // keyboard, at most until its deadline. False when one still was.
    wayland_modifiers::Held modifiersReleased() {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        {
            std::lock_guard lock(modifiersMutex_);
            deadline = std::exchange(modifiersDeadline_, std::nullopt);
        }
        if (!deadline) return wayland_modifiers::Held::none;
        const auto start = std::chrono::steady_clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - start);
        const wayland_modifiers::Held held =
            wayland_modifiers::waitUntilReleased(std::max(left, std::chrono::milliseconds(0)));
        modifiersUnknown_ = held == wayland_modifiers::Held::unknown;
        modifiersWaitedMs_ = msSince(start);
        if (held == wayland_modifiers::Held::stillHeld)
            debugLog("[WaylandInput] a modifier was still held at the limit: nothing was posted");
        return held;
    }
    // A key may go out: no modifier held, or none that could be read.
    bool mayPostKeys() {
        const wayland_modifiers::Held held = modifiersReleased();
        return held == wayland_modifiers::Held::none || held == wayland_modifiers::Held::unknown;
    }

    static long long msSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    }

    TypingOutcome paste(const std::string& text) {
        // Where the time of a paste goes, step by step (written once the keys are out).
        auto mark = std::chrono::steady_clock::now();
        std::string steps;
        const auto step = [&](const char* name) {
            steps += std::string(steps.empty() ? "" : " ") + name + "Ms=" + std::to_string(msSince(mark));
            mark = std::chrono::steady_clock::now();
        };
        // One paste or one giving back at a time: neither may come between the other's read and write.
        std::lock_guard selections(selectionsMutex_);
        step("waitGiveBack");
        const std::optional<std::chrono::milliseconds> restoreDelay =
            hooks_.clipboardRestoreDelay ? std::optional(hooks_.clipboardRestoreDelay()) : std::nullopt;
        Keep kept;
        const bool saveFirst = restoreDelay && !keep_;
        if (restoreDelay && keep_) kept = *keep_;  // still the person's, from before the text before
        bool primary = false;
        // Where data control is offered (KDE, wlroots), both selections are read and set with no
        // focus, by a connection of ours that sees when the target reads the text.
        bool taken = false;
        if (wayland_selections::controlled()) {
            wayland_selections::HandOver handed = wayland_selections::take(text, saveFirst);
            if (handed.clipboardSet) {
                if (saveFirst) {
                    kept.clipboard = std::move(handed.clipboard);
                    kept.primary = std::move(handed.primary);
                }
                kept.handedOver = true;
                handedOver_ = true;
                primary = handed.primarySet;
                taken = true;
                step("take");
            }
        }
        // Where only the focused window may set the selections (mutter), one window of ours takes
        // the focus once for both selections and the wait for the modifiers.
        std::optional<wayland_modifiers::Held> heldAtHandOver;
        if (!taken && !portalReleasesHeldModifiers() && wayland_selections::available()) {
            wayland_selections::HandOver handed =
                wayland_selections::handOver(text, saveFirst, handOverLimit());
            if (handed.clipboardSet) {
                if (saveFirst) {
                    kept.clipboard = std::move(handed.clipboard);
                    kept.primary = std::move(handed.primary);
                }
                kept.handedOver = true;
                handedOver_ = true;
                primary = handed.primarySet;
                heldAtHandOver = handed.held;
                modifiersUnknown_ = handed.held == wayland_modifiers::Held::unknown;
                step("handOver");
            } else if (handed.noFocus) {
                // No window of ours gets the focus now (the overview is open, say): wl-copy's would
                // not get it either. The text stays in the history; the user hears so.
                debugLog(
                    "[WaylandInput] no window could take the focus for the clipboard: nothing was pasted");
                if (hooks_.textNotCopied) postToMain(hooks_.textNotCopied);
                return TypingOutcome::unavailable;
            }
        }
        if (!heldAtHandOver && !taken) {
            kept.handedOver = false;
            if (saveFirst) {
                kept.clipboard = wayland_clipboard::save(false);
                kept.primary = wayland_clipboard::save(true);
            }
            step("save");
            if (!wayland_clipboard::setText(text)) {
                // The text stays in the history; the user hears that it was not typed.
                debugLog("[WaylandInput] the clipboard did not take the text: nothing was pasted");
                if (hooks_.textNotCopied) postToMain(hooks_.textNotCopied);
                return TypingOutcome::unavailable;
            }
            step("clipboard");
            primary = wayland_clipboard::setPrimaryText(text);
            step("primary");
        }
        // Our text is on the clipboard: what an earlier text would give back is now this one's to
        // give back (a text the clipboard refused leaves the earlier one's giving back in place).
        keep_.reset();
        std::vector<int> modifiers{kShiftL};
        int letter = kInsert;
        bool windowKnown = true;
        if (!primary) {
            const std::optional<std::string> app = portalReleasesHeldModifiers()
                                                       ? kwin_active_window::application(kAskWindowLimit)
                                                       : std::nullopt;
            windowKnown = app.has_value();
            if (app && pastesOnlyTheSelection(*app)) {
                // xterm pastes the primary selection alone, with no key for the clipboard: any
                // paste key would reach its program as a control character.
                debugLog("[WaylandInput] the primary selection did not take the text and " + *app +
                         " pastes nothing else: the text was left on the clipboard");
                tell();
                return TypingOutcome::unavailable;
            }
            const bool terminal = app && hooks_.isTerminalApp && hooks_.isTerminalApp(*app);
            modifiers = terminal ? std::vector<int>{kControlL, kShiftL} : std::vector<int>{kControlL};
            letter = kLetterV;
            debugLog(
                std::string("[WaylandInput] the primary selection did not take the text: pasting with ") +
                (terminal ? "Control+Shift+V" : "Control+V") + " into " + app.value_or("<unknown>"));
        }
        step("window");
        const wayland_modifiers::Held held = heldAtHandOver ? *heldAtHandOver : modifiersReleased();
        if (held == wayland_modifiers::Held::focusMoved) {
            // The window the text was for lost the focus: it stays on the clipboard, and the
            // keyboard simulator says so.
            return TypingOutcome::focusChanged;
        }
        if (held == wayland_modifiers::Held::stillHeld) {
            // The text is on the clipboard: the person pastes it once the keys are up.
            tell();
            return TypingOutcome::unavailable;
        }
        steps += " modifiersMs=" + std::to_string(modifiersWaitedMs_.exchange(0));
        mark = std::chrono::steady_clock::now();
        bool pasted = false;
        std::chrono::steady_clock::time_point keysAt;
        {
            std::lock_guard lock(sessionMutex_);
            if (ensureSession()) {
                settleAfterDialog();
                step("session");
                keysAt = std::chrono::steady_clock::now();
                pasted = true;
                for (int m : modifiers)
                    pasted = pasted && keysym(m, true);
                pasted = pasted && releaseOtherModifiers() && keysym(letter, true);
                // Released whatever happened to the presses.
                pasted = keysym(letter, false) && pasted;
                for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
                    pasted = keysym(*it, false) && pasted;
                step("keys");
            }
        }
        debugLog("[WaylandInput] paste steps " + steps);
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
        } else if (restoreDelay) {
            kept.text = text;
            kept.primaryTaken = primary;
            kept.generation = ++generation_;
            kept.pastedAt = keysAt;
            keep_ = kept;
            giveBackAfter(*restoreDelay, kept);
        }
        return TypingOutcome::typed;
    }

    // What the selections held before our text, to be given back.
    struct Keep {
        wayland_clipboard::Saved clipboard, primary;
        std::string text;  // ours, put on both
        bool primaryTaken = false;
        bool handedOver = false;  // set by wayland_selections, not wl-copy
        std::uint64_t generation = 0;
        std::chrono::steady_clock::time_point pastedAt;  // when the paste keys went out
    };

    // The time the hand-over may take: the wait waitForKeysReleased left, and never less than the
    // window needs for the focus.
    std::chrono::milliseconds handOverLimit() {
        constexpr std::chrono::milliseconds kForTheFocus{1000};
        std::optional<std::chrono::steady_clock::time_point> deadline;
        {
            std::lock_guard lock(modifiersMutex_);
            deadline = std::exchange(modifiersDeadline_, std::nullopt);
        }
        if (!deadline) return kForTheFocus;
        return std::max(kForTheFocus, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          *deadline - std::chrono::steady_clock::now()));
    }

    // Gives back once the paste landed: the target read our text from a selection we serve (and a
    // moment more, for a second read of it), else at the bound, for a target that reads late or
    // never. A later text takes the giving back over.
    void giveBackAfter(std::chrono::milliseconds delay, const Keep& pasted) {
        const auto bound = pasted.pastedAt + std::max(delay, kGiveBackBound);
        restoreQueue_.post([this, bound, generation = pasted.generation, text = pasted.text,
                            since = pasted.pastedAt, seen = pasted.handedOver] {
            while (std::chrono::steady_clock::now() < bound && generation_ == generation && !stopping_) {
                // Still ours a moment after the read: a clipboard manager that reads each new
                // selection takes it over at once, and its read was not the paste's.
                if (seen && wayland_selections::readSince(text, since)) {
                    std::this_thread::sleep_for(kAfterTheRead);
                    if (wayland_selections::readSince(text, since)) {
                        debugLog("[WaylandInput] the paste was read: giving the selections back");
                        break;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::lock_guard selections(selectionsMutex_);
            if (!keep_ || keep_->generation != generation) return;
            const Keep kept = *std::exchange(keep_, std::nullopt);
            giveBack(kept.clipboard, kept.text, false, kept.handedOver);
            if (kept.primaryTaken) giveBack(kept.primary, kept.text, true, kept.handedOver);
        });
    }

    static void giveBack(const wayland_clipboard::Saved& saved, const std::string& ours, bool primary,
                         bool handedOver) {
        const char* name = primary ? "primary selection" : "clipboard";
        if (!saved.read) {
            debugLog(std::string("[WaylandInput] the ") + name +
                     " was not read before the paste: left as it is");
            return;
        }
        if (handedOver) {
            // Ours to give back while the selection still holds our text (served by us, or by a
            // clipboard manager that took it); an empty clipboard is emptied by wl-copy on GNOME.
            switch (wayland_selections::giveBack(saved, ours, primary)) {
                case wayland_selections::GiveBack::givenBack:
                    debugLog(std::string("[WaylandInput] the ") + name + " was given back (" +
                             wayland_clipboard::describe(saved) + ")");
                    return;
                case wayland_selections::GiveBack::changed:
                    debugLog(std::string("[WaylandInput] restore skipped: the ") + name +
                             " changed after the paste");
                    return;
                case wayland_selections::GiveBack::failed:
                    // Still holding our text, and empty before: emptied by wl-copy.
                    if (!saved.empty()) {
                        debugLog(std::string("[WaylandInput] the ") + name + " could not be given back (" +
                                 wayland_clipboard::describe(saved) + ")");
                        return;
                    }
                    break;
            }
        } else if (wayland_clipboard::text(primary) != ours) {
            debugLog(std::string("[WaylandInput] restore skipped: the ") + name + " changed after the paste");
            return;
        }
        bool restored = wayland_clipboard::restore(saved, primary);
        // Where setting it takes the focus (GNOME), another program taking the focus at that moment
        // makes the desktop ignore it: once more when our text is still there.
        if (restored && !saved.empty() && saved.types.front().second != ours &&
            wayland_clipboard::text(primary) == ours)
            restored = wayland_clipboard::restore(saved, primary);
        debugLog(std::string("[WaylandInput] the ") + name +
                 (restored ? " was given back (" : " could not be given back (") +
                 wayland_clipboard::describe(saved) + ")");
    }

    // Terminals whose keys paste only the primary selection (X11's xterm under Xwayland).
    static bool pastesOnlyTheSelection(const std::string& app) {
        const QString name = QString::fromStdString(app);
        return name.compare(QLatin1String("xterm"), Qt::CaseInsensitive) == 0 ||
               name.compare(QLatin1String("uxterm"), Qt::CaseInsensitive) == 0;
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
    std::atomic<bool> modifiersUnknown_{false};    // the last wait could not read the modifiers
    std::atomic<bool> handedOver_{false};          // our selections were set by wayland_selections
    std::atomic<long long> modifiersWaitedMs_{0};  // how long the last wait read the modifiers
    std::mutex modifiersMutex_;
    // Set by waitForKeysReleased where the modifiers are read before the first key (mutter).
    std::optional<std::chrono::steady_clock::time_point> modifiersDeadline_;
    std::mutex selectionsMutex_;  // keep_, generation_ and the selections' use
    std::optional<Keep> keep_;    // to be given back after the last paste
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> stopping_{false};  // the adapter is going: no more waiting for a read
    SerialQueue restoreQueue_;           // last: finishes a giving back before the rest goes
};

}  // namespace

std::unique_ptr<SyntheticInput> makePortalRemoteDesktopInput(TypingSessionHooks hooks) {
    const unsigned version = portalVersion(kInterface, std::chrono::milliseconds(2000));
    if (version < 1) return nullptr;
    return std::make_unique<PortalRemoteDesktopInput>(std::move(hooks), version);
}

}  // namespace kh
