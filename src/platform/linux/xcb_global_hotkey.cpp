// The global hotkey on X11: a passive key grab (XCB) for the key with its modifiers, also with the
// Caps Lock and Num Lock variants, so the grabbed key-down never reaches the focused window. The
// grab is made on the root window (where another client holding it makes registration fail) and
// then kept on the window that has the input focus, following the focus: when a grab activates,
// the X server moves the focus to the grab's window for as long as the key is down, and a
// toolkit that follows such grabs (GTK) takes a grab on the root window for the window losing
// the focus: it deactivates and activates the window at every press, and a screen reader then
// reads the window and its focused control again. A grab on the focus window itself moves the
// focus nowhere. Events are read on a thread of their own, which waits on the connection (no
// polling) and masks a lone Alt at once (see maskLoneModifier): a busy main thread would read the
// release too late. Handlers run on the thread that made the port. Another client holding the
// same grab makes registerHotkey fail (BadAccess); callers retry. Under Wayland the port is
// unavailable: the compositor gives no X client a global grab.

#include <QObject>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>
// xkb.h names a struct member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/debug_log.h"
#include "base/fd_io.h"
#include "platform/global_hotkey.h"
#include "platform/linux/wayland_session.h"

namespace kh {
namespace {

constexpr xcb_keysym_t kAltL = 0xffe9, kAltR = 0xffea, kSuperL = 0xffeb, kSuperR = 0xffec, kNumLock = 0xff7f;

struct Grab {
    std::vector<xcb_keycode_t> keycodes;
    std::uint16_t mods = 0;
    std::uint16_t keyCode = 0;  // stored numbering
    std::function<void(const HotkeyEvent&)> onEvent;
};

class XcbGlobalHotkey final : public GlobalHotkey {
public:
    XcbGlobalHotkey() {
        const char* session = std::getenv("XDG_SESSION_TYPE");
        if (session && std::string(session) == "wayland") {
            reason_ = "Wayland session: global hotkeys need an X11 session";
            DebugLog::log("[GlobalHotkey] Wayland session detected: the global hotkey is not available");
            return;
        }
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            reason_ = "no X display (DISPLAY is not set)";
            return;
        }
        conn_ = xcb_connect(nullptr, &screenNumber_);
        if (!conn_ || xcb_connection_has_error(conn_)) {
            reason_ = "cannot connect to the X display";
            if (conn_) xcb_disconnect(conn_);
            conn_ = nullptr;
            return;
        }
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        auto it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber_ && it.rem; ++i)
            xcb_screen_next(&it);
        root_ = it.data->root;
        symbols_ = xcb_key_symbols_alloc(conn_);
        grabWindow_ = root_;
        activeWindowAtom_ = atom("_NET_ACTIVE_WINDOW");
        // The window manager names the active window on the root; the focus changes there too
        // when it goes to the root or to nothing.
        const std::uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &rootMask);
        enableDetectableRepeat();
        readModifierMasks();
        reader_ = std::thread([this] { readEvents(); });
    }

    ~XcbGlobalHotkey() override {
        if (reader_.joinable()) {
            stopping_ = true;
            wake_.notify();
            reader_.join();
        }
        context_.reset();  // handler calls still queued are dropped with it
        if (conn_) {
            for (const auto& [id, g] : grabs_)
                ungrab(g, grabWindow_);
            xcb_flush(conn_);
            if (symbols_) xcb_key_symbols_free(symbols_);
            xcb_disconnect(conn_);
        }
    }

    bool available() const override { return conn_ != nullptr; }
    std::string unavailableReason() const override { return reason_; }

    HotkeyId registerHotkey(HotkeySpec hotkey, std::function<void(const HotkeyEvent&)> onEvent,
                            std::string* error) override {
        auto fail = [&](const std::string& text) -> HotkeyId {
            if (error) *error = text;
            return 0;
        };
        if (!conn_) return fail(reason_.empty() ? "global hotkeys are not available" : reason_);
        std::lock_guard lock(mutex_);
        const auto keysym = keysymForKeyCode(hotkey.keyCode);
        if (!keysym) return fail("key code " + std::to_string(hotkey.keyCode) + " has no key here");
        Grab g;
        g.keyCode = hotkey.keyCode;
        g.onEvent = std::move(onEvent);
        g.mods = xModifiers(hotkey.modifiers);
        if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, *keysym)) {
            for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c)
                g.keycodes.push_back(*c);
            std::free(codes);
        }
        if (g.keycodes.empty())
            return fail("no key on this keyboard types key code " + std::to_string(hotkey.keyCode));

        std::vector<xcb_void_cookie_t> cookies;
        for (xcb_keycode_t code : g.keycodes)
            for (std::uint16_t variant : lockVariants())
                cookies.push_back(xcb_grab_key_checked(conn_, 1, root_, g.mods | variant, code,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool denied = false;
        for (auto cookie : cookies) {
            if (xcb_generic_error_t* e = xcb_request_check(conn_, cookie)) {
                denied = true;
                std::free(e);
            }
        }
        if (denied) {
            ungrab(g, root_);
            xcb_flush(conn_);
            return fail("the key is already grabbed by another X client (BadAccess)");
        }
        // Then on the window that has the focus, where a client following the focus as this port
        // does holds it.
        const xcb_window_t focus = focusWindow();
        if (focus != root_) {
            ungrab(g, root_);
            if (!grab(g, focus)) {
                ungrab(g, focus);
                xcb_flush(conn_);
                return fail("the key is already grabbed by another X client (BadAccess)");
            }
        }
        const HotkeyId id = ++lastId_;
        grabs_.emplace(id, std::move(g));
        if (grabWindow_ != focus) moveGrabsTo(focus);  // the others too
        settleOnFocus();
        xcb_flush(conn_);
        wake_.notify();  // waiting for the replies may have queued events inside XCB
        return id;
    }

    void unregisterHotkey(HotkeyId id) override {
        std::lock_guard lock(mutex_);
        const auto it = grabs_.find(id);
        if (it == grabs_.end()) return;
        ungrab(it->second, grabWindow_);
        grabs_.erase(it);
        xcb_flush(conn_);
        wake_.notify();
    }

private:
    std::vector<std::uint16_t> lockVariants() const {
        return {0, XCB_MOD_MASK_LOCK, numLockMask_,
                static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLockMask_)};
    }

    std::uint16_t xMaskFor(std::uint64_t bit) const {
        for (std::size_t i = 0; i < kModifierKeys.size(); ++i)
            if (kModifierKeys[i].bit == bit) return modMasks_[i];
        return 0;
    }

    std::uint16_t xModifiers(std::uint64_t m) const {
        std::uint16_t x = 0;
        for (std::size_t i = 0; i < kModifierKeys.size(); ++i)
            if (m & kModifierKeys[i].bit) x |= modMasks_[i];
        return x;
    }

    void ungrab(const Grab& g, xcb_window_t window) {
        for (xcb_keycode_t code : g.keycodes)
            for (std::uint16_t variant : lockVariants())
                xcb_ungrab_key(conn_, code, window, g.mods | variant);
    }
    // False when the server refused one of the key's grabs on `window` (another client holds it
    // there, or the window is gone).
    bool grab(const Grab& g, xcb_window_t window) {
        std::vector<xcb_void_cookie_t> cookies;
        for (xcb_keycode_t code : g.keycodes)
            for (std::uint16_t variant : lockVariants())
                cookies.push_back(xcb_grab_key_checked(conn_, 1, window, g.mods | variant, code,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool ok = true;
        for (auto cookie : cookies) {
            if (xcb_generic_error_t* e = xcb_request_check(conn_, cookie)) {
                ok = false;
                std::free(e);
            }
        }
        return ok;
    }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    // The window that has the input focus; the root when the focus is on the root, follows the
    // pointer or is nowhere.
    xcb_window_t focusWindow() {
        auto* reply = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
        xcb_window_t focus = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT) focus = root_;
        return focus;
    }

    // On the reader thread, after a focus change: every grab onto the window that has the focus
    // now (back onto the root when the server refuses one there).
    void followFocus() {
        std::lock_guard lock(mutex_);
        const xcb_window_t focus = focusWindow();
        if (focus == grabWindow_) return;
        moveGrabsTo(focus);
        settleOnFocus();
        xcb_flush(conn_);
    }
    // Under mutex_, after the grabs moved: a focus that moved on before the window we moved to was
    // told to report its focus changes sent us no event, so it is asked again (a round trip after
    // that request) until it is where the grabs are.
    void settleOnFocus() {
        for (int tries = 0; tries < 8; ++tries) {
            const xcb_window_t now = focusWindow();
            if (now == grabWindow_) return;
            moveGrabsTo(now);
            if (grabWindow_ != now) return;  // refused there: kept on the root
        }
    }
    // Under mutex_.
    void moveGrabsTo(xcb_window_t window) {
        for (const auto& [id, g] : grabs_)
            ungrab(g, grabWindow_);
        if (grabWindow_ != root_) {
            const std::uint32_t none = 0;
            xcb_change_window_attributes(conn_, grabWindow_, XCB_CW_EVENT_MASK, &none);
        }
        bool ok = true;
        for (const auto& [id, g] : grabs_)
            ok = grab(g, window) && ok;
        if (!ok && window != root_) {
            for (const auto& [id, g] : grabs_)
                ungrab(g, window);
            window = root_;
            for (const auto& [id, g] : grabs_)
                grab(g, window);
        }
        grabWindow_ = window;
        // Told when the focus leaves it or it goes away.
        if (window != root_) {
            const std::uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(conn_, window, XCB_CW_EVENT_MASK, &mask);
        }
    }

    // With detectable auto-repeat a held key sends repeated presses without releases in between.
    void enableDetectableRepeat() {
        auto use = xcb_xkb_use_extension_reply(conn_, xcb_xkb_use_extension(conn_, 1, 0), nullptr);
        if (!use) return;
        const bool supported = use->supported;
        std::free(use);
        if (!supported) return;
        const std::uint32_t bit = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        std::free(xcb_xkb_per_client_flags_reply(
            conn_, xcb_xkb_per_client_flags(conn_, XCB_XKB_ID_USE_CORE_KBD, bit, bit, 0, 0, 0), nullptr));
    }

    std::vector<xcb_keycode_t> keycodesOf(xcb_keysym_t sym) const {
        std::vector<xcb_keycode_t> out;
        if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym)) {
            for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c)
                out.push_back(*c);
            std::free(codes);
        }
        return out;
    }

    // Which modifier bits Alt, Super and Num Lock are on (Mod1, Mod4 and Mod2 on most keyboards).
    void readModifierMasks() {
        altLCodes_ = keycodesOf(kAltL);
        altRCodes_ = keycodesOf(kAltR);
        auto reply = xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr);
        if (!reply) return;
        const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
        const int per = reply->keycodes_per_modifier;
        auto maskOf = [&](xcb_keysym_t sym, std::uint16_t fallback) -> std::uint16_t {
            for (xcb_keycode_t code : keycodesOf(sym))
                for (int mod = 0; mod < 8; ++mod)
                    for (int k = 0; k < per; ++k)
                        if (map[mod * per + k] == code) return static_cast<std::uint16_t>(1u << mod);
            return fallback;
        };
        for (std::size_t i = 0; i < kModifierKeys.size(); ++i) {
            const ModifierKey& m = kModifierKeys[i];
            modMasks_[i] = maskOf(m.leftKeysym, maskOf(m.rightKeysym, modMasks_[i]));
        }
        numLockMask_ = maskOf(kNumLock, XCB_MOD_MASK_2);
        std::free(reply);
    }

    // Which Alt keys are down now (the event's state says only that an Alt is held).
    std::uint64_t altDeviceBits() {
        auto reply = xcb_query_keymap_reply(conn_, xcb_query_keymap(conn_), nullptr);
        if (!reply) return KeyModifier::leftOption;
        auto down = [&](const std::vector<xcb_keycode_t>& codes) {
            for (xcb_keycode_t c : codes)
                if (reply->keys[c / 8] & (1u << (c % 8))) return true;
            return false;
        };
        const bool left = down(altLCodes_);
        const bool right = down(altRCodes_);
        std::free(reply);
        // The Alt key may already be up when the event is read: only a right Alt seen alone
        // counts as the right one.
        if (right && !left) return KeyModifier::rightOption;
        return KeyModifier::leftOption | (right ? KeyModifier::rightOption : 0);
    }

    std::uint64_t flagsOf(std::uint16_t state) {
        std::uint64_t f = 0;
        if (state & XCB_MOD_MASK_LOCK) f |= KeyModifier::capsLock;
        for (std::size_t i = 0; i < kModifierKeys.size(); ++i)
            if (state & modMasks_[i]) f |= kModifierKeys[i].bit;
        if (f & KeyModifier::option) f |= altDeviceBits();
        return f;
    }

    // The reader thread: reads every event the connection has, then sleeps until the server
    // sends more, a registration asks it to look again (waiting for a reply may have queued
    // events inside XCB without the socket becoming readable) or the port is destroyed.
    void readEvents() {
        PollSet set;
        set.add(xcb_get_file_descriptor(conn_));
        const std::size_t wake = set.add(wake_.fd());
        while (!stopping_) {
            drain();
            if (xcb_connection_has_error(conn_)) {
                DebugLog::log("[GlobalHotkey] the X connection was lost; the hotkey no longer works");
                return;
            }
            // Without a wake-up descriptor (none could be made) the thread looks at the stop flag
            // every 100 ms instead.
            if (set.wait(wake_.valid() ? -1 : 100) < 0) return;
            if (set.readable(wake)) wake_.consume();
        }
    }

    void drain() {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
            const std::uint8_t type = ev->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
                dispatch(k->detail, k->state, type == XCB_KEY_PRESS);
            } else if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) {
                // Focus moving for a grab (ours or another client's) is no change of focus.
                const auto mode = reinterpret_cast<xcb_focus_in_event_t*>(ev)->mode;
                if (mode == XCB_NOTIFY_MODE_NORMAL || mode == XCB_NOTIFY_MODE_WHILE_GRABBED) followFocus();
            } else if (type == XCB_DESTROY_NOTIFY || type == XCB_UNMAP_NOTIFY) {
                followFocus();
            } else if (type == XCB_PROPERTY_NOTIFY) {
                if (reinterpret_cast<xcb_property_notify_event_t*>(ev)->atom == activeWindowAtom_)
                    followFocus();
            } else if (type == XCB_MAPPING_NOTIFY) {
                auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(ev);
                std::lock_guard lock(mutex_);
                xcb_refresh_keyboard_mapping(symbols_, m);
            }
            std::free(ev);
        }
    }

    // On the reader thread: the mask first, then the handlers of the grabs on that key are called
    // on the port's own thread (a grab removed meanwhile is skipped).
    void dispatch(xcb_keycode_t code, std::uint16_t state, bool pressed) {
        bool repeat = false;
        if (pressed) {
            repeat = !held_.insert(code).second;
        } else {
            held_.erase(code);
        }
        std::vector<std::pair<HotkeyId, std::uint16_t>> targets;  // grab and its stored key code
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, g] : grabs_)
                if (std::find(g.keycodes.begin(), g.keycodes.end(), code) != g.keycodes.end())
                    targets.emplace_back(id, g.keyCode);
        }
        if (targets.empty()) return;
        if (!pressed && (state & (xMaskFor(KeyModifier::option) | xMaskFor(KeyModifier::control))))
            maskLoneModifier();
        const std::uint64_t flags = flagsOf(state);
        QMetaObject::invokeMethod(
            context_.get(),
            [this, targets, pressed, repeat, flags] {
                for (const auto& [id, keyCode] : targets) {
                    std::function<void(const HotkeyEvent&)> fn;
                    {
                        std::lock_guard lock(mutex_);
                        const auto it = grabs_.find(id);
                        if (it == grabs_.end()) continue;
                        fn = it->second.onEvent;
                    }
                    if (fn) fn(HotkeyEvent{pressed, repeat, false, keyCode, flags});
                }
            },
            Qt::QueuedConnection);
    }

    // The hotkey's key went up with Alt (or Super) still held. The focused window saw that Alt go
    // down but not the grabbed key, so when Alt goes up it looks like a lone Alt press, and Qt
    // then hands the keyboard to its menu bar (the dictated text would become menu mnemonics). A
    // press of an empty key code while Alt is down makes it a chord that does nothing.
    void maskLoneModifier() {
        std::vector<xcb_keycode_t> superCodes;
        xcb_keycode_t mask = 0;
        {
            std::lock_guard lock(mutex_);
            superCodes = keycodesOf(kSuperL);
            for (xcb_keycode_t c : keycodesOf(kSuperR))
                superCodes.push_back(c);
            mask = emptyKeyCode();
        }
        auto reply = xcb_query_keymap_reply(conn_, xcb_query_keymap(conn_), nullptr);
        if (!reply) return;
        auto down = [&](const std::vector<xcb_keycode_t>& codes) {
            for (xcb_keycode_t c : codes)
                if (reply->keys[c / 8] & (1u << (c % 8))) return true;
            return false;
        };
        const bool held = down(altLCodes_) || down(altRCodes_) || down(superCodes);
        std::free(reply);
        if (!held || !mask) return;
        xcb_test_fake_input(conn_, XCB_KEY_PRESS, mask, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(conn_, XCB_KEY_RELEASE, mask, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(conn_);
    }

    // The highest key code that carries no symbol (the synthetic-input adapter never maps it).
    xcb_keycode_t emptyKeyCode() {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        for (int code = setup->max_keycode; code >= setup->min_keycode; --code) {
            bool empty = true;
            for (int col = 0; col < 8 && empty; ++col)
                if (xcb_key_symbols_get_keysym(symbols_, static_cast<xcb_keycode_t>(code), col) !=
                    XCB_NO_SYMBOL)
                    empty = false;
            if (empty) return static_cast<xcb_keycode_t>(code);
        }
        return 0;
    }

    xcb_connection_t* conn_ = nullptr;
    int screenNumber_ = 0;
    xcb_window_t root_ = 0;
    xcb_window_t grabWindow_ = 0;  // where the grabs are, under mutex_
    xcb_atom_t activeWindowAtom_ = XCB_ATOM_NONE;
    xcb_key_symbols_t* symbols_ = nullptr;  // with grabs_ and lastId_, under mutex_
    std::string reason_;
    std::mutex mutex_;
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();  // lives on the port's thread
    WakeEvent wake_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
    // The X modifier bit of each entry of kModifierKeys (Control, Shift, Alt, Super), read from the
    // server's modifier map.
    std::array<std::uint16_t, kModifierKeys.size()> modMasks_{XCB_MOD_MASK_CONTROL, XCB_MOD_MASK_SHIFT,
                                                              XCB_MOD_MASK_1, XCB_MOD_MASK_4};
    std::uint16_t numLockMask_ = XCB_MOD_MASK_2;
    std::vector<xcb_keycode_t> altLCodes_, altRCodes_;
    std::map<HotkeyId, Grab> grabs_;
    std::set<xcb_keycode_t> held_;  // the reader thread's own
    HotkeyId lastId_ = 0;
};

}  // namespace

std::unique_ptr<GlobalHotkey> makeXcbGlobalHotkey() {
    return std::make_unique<XcbGlobalHotkey>();
}

}  // namespace kh
