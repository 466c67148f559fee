// Synthetic keyboard input on Wayland compositors that offer zwp_virtual_keyboard_v1 (sway,
// Hyprland, river, labwc). Our keyboard carries a keymap of its own in which every character to
// type has a key (see wayland_keymap.h), so any Unicode text is typed without knowing the user's
// layout; the keymap is uploaded through a sealed memfd. The connection is opened for a text (or
// for a key press) and closed when nothing is held any more, so the compositor's events never pile
// up unread between texts.
//
// The window a text may reach: where the compositor offers the wlroots toplevel list, the active
// toplevel when the dictation stopped (noteTextTarget(), else at beginText()) is the target, and a
// typeText() that finds another window active posts nothing and answers focusChanged. A window of ours is
// never the target: a text that begins while one is active is not typed (focusChanged too), so the keyboard
// simulator keeps it on the clipboard and says so. Without that list the focus cannot be seen from here.
//
// A text with a line break is never typed: its break would be a press of Return, and a terminal
// would run the line before it. Where the compositor offers data control (wl-copy sets the
// selections without the focus), such a text goes on the clipboard and the primary selection whole
// and is pasted with Shift+Insert, which terminals turn into a bracketed paste that runs nothing;
// the person's own selections are given back after the paste while they still hold our text.
// Such a text comes in one piece (pastesLineBreaks); a break in a later piece of a text already
// partly typed is not posted (a paste may overtake keys typed before it). Without data control it
// is answered untypable (the keyboard simulator pastes it its own way).
//
// Keys held on the user's own keyboard cannot be seen by any Wayland client; our keyboard sends
// its own modifier state, so a held Alt does not combine with what we type. The portal shortcut
// (when the hotkey comes from there) is waited for until released.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/debug_log.h"
#include "base/fd_io.h"
#include "base/serial_queue.h"
#include "base/text_utf8.h"
#include "platform/key_codes.h"
#include "platform/linux/wayland_keymap.h"
#include "platform/linux/wayland_session.h"

namespace kh {
namespace {

using wayland::VirtualKeymap;

constexpr std::uint32_t kPressed = 1, kReleased = 0;

std::uint32_t maskOfModifierKey(std::uint32_t keysym) {
    switch (keysym) {
        case 0xffe1:
            return wayland::kModShift;
        case 0xffe3:
            return wayland::kModControl;
        case 0xffe9:
            return wayland::kModAlt;
        case 0xffeb:
            return wayland::kModSuper;
        default:
            return 0;
    }
}

std::uint32_t modifierMask(std::uint64_t modifiers) {
    std::uint32_t mask = 0;
    for (const ModifierKey& m : kModifierKeys)
        if (modifiers & m.bit) mask |= maskOfModifierKey(m.leftKeysym);
    return mask;
}

// The keymap text in a sealed memory file (-1 when it cannot be made).
int keymapFile(const std::string& text, std::uint32_t* size) {
    const int fd = ::memfd_create("kestreliahost-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    const std::string bytes = text + '\0';
    if (!writeAll(fd, bytes)) {
        closeFd(fd);
        return -1;
    }
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    *size = static_cast<std::uint32_t>(bytes.size());
    return fd;
}

std::uint32_t nowMs() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// One connection to the compositor: its globals, our keyboard and the toplevel list.
struct Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    zwlr_foreign_toplevel_manager_v1* toplevelManager = nullptr;
    struct Toplevel {
        bool activated = false;
        bool pendingActivated = false;
        std::string appId;
    };
    std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> toplevels;
    zwlr_foreign_toplevel_handle_v1* active = nullptr;
    // A window's list entry is never reused while we look at it: closed handles stay until the end
    // of the connection, so a pointer compared later cannot name another window.
    std::vector<zwlr_foreign_toplevel_handle_v1*> closed;
    std::uint32_t seatCapabilities = 0;
    bool dataControl = false;  // zwlr_data_control_manager_v1 is offered

    ~Connection() {
        if (!display) return;
        // Stop the toplevel list first: windows announced until the compositor confirms the stop
        // arrive as new handles, and every handle must be destroyed before the disconnect.
        if (toplevelManager) {
            zwlr_foreign_toplevel_manager_v1_stop(toplevelManager);
            wl_display_roundtrip(display);
            if (toplevelManager) zwlr_foreign_toplevel_manager_v1_destroy(toplevelManager);
            toplevelManager = nullptr;
        }
        for (auto& [handle, t] : toplevels)
            zwlr_foreign_toplevel_handle_v1_destroy(handle);
        for (auto* handle : closed)
            zwlr_foreign_toplevel_handle_v1_destroy(handle);
        if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (manager) zwp_virtual_keyboard_manager_v1_destroy(manager);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        wl_display_roundtrip(display);
        wl_display_disconnect(display);
    }

    bool broken() const { return !display || wl_display_get_error(display) != 0; }
    bool roundtrip() { return display && wl_display_roundtrip(display) >= 0; }
};

void onToplevelTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void onToplevelAppId(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* appId) {
    static_cast<Connection*>(data)->toplevels[handle].appId = appId ? appId : "";
}
void onToplevelOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void onToplevelState(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
    auto* c = static_cast<Connection*>(data);
    bool activated = false;
    const auto* s = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
        if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
    c->toplevels[handle].pendingActivated = activated;
}
void onToplevelDone(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* c = static_cast<Connection*>(data);
    auto& t = c->toplevels[handle];
    t.activated = t.pendingActivated;
    if (t.activated)
        c->active = handle;
    else if (c->active == handle)
        c->active = nullptr;
}
void onToplevelClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* c = static_cast<Connection*>(data);
    if (c->active == handle) c->active = nullptr;
    c->toplevels.erase(handle);
    c->closed.push_back(handle);
}
void onToplevelParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {
    onToplevelTitle, onToplevelAppId, onToplevelOutput, onToplevelOutput,
    onToplevelState, onToplevelDone,  onToplevelClosed, onToplevelParent,
};

void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* c = static_cast<Connection*>(data);
    c->toplevels[handle];
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, c);
}
void onToplevelsFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
    auto* c = static_cast<Connection*>(data);
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
    c->toplevelManager = nullptr;
}
const zwlr_foreign_toplevel_manager_v1_listener kToplevelManagerListener = {onToplevel, onToplevelsFinished};

void onSeatCapabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    static_cast<Connection*>(data)->seatCapabilities = capabilities;
}
void onSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {onSeatCapabilities, onSeatName};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto* c = static_cast<Connection*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !c->seat) {
        c->seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min<std::uint32_t>(version, 2)));
        wl_seat_add_listener(c->seat, &kSeatListener, c);
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        c->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, "zwlr_data_control_manager_v1") == 0) {
        c->dataControl = true;
    } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
        c->toplevelManager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                             std::min<std::uint32_t>(version, 3)));
        zwlr_foreign_toplevel_manager_v1_add_listener(c->toplevelManager, &kToplevelManagerListener, c);
    }
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

// Connects and reads the globals (and, when offered, the toplevel list). Null when the compositor
// cannot be reached or offers no virtual keyboard.
std::unique_ptr<Connection> connect(bool withKeyboard) {
    auto c = std::make_unique<Connection>();
    c->display = wl_display_connect(nullptr);
    if (!c->display) return nullptr;
    c->registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(c->registry, &kRegistryListener, c.get());
    if (!c->roundtrip() || !c->manager || !c->seat) return nullptr;
    if (withKeyboard) {
        if (!c->roundtrip()) return nullptr;  // the seat's capabilities
        const bool seatHadKeyboard = c->seatCapabilities & WL_SEAT_CAPABILITY_KEYBOARD;
        c->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c->manager, c->seat);
        if (!seatHadKeyboard) {
            // Ours is the seat's first keyboard: the windows only now ask for keyboard events, and
            // keys sent before they did would reach nobody.
            c->roundtrip();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        // The toplevels, then their states.
        if (!c->roundtrip() || (c->toplevelManager && !c->roundtrip())) return nullptr;
    }
    return c;
}

// Our own windows' application identity: the desktop file name (native windows) or the X11 class
// (windows on Xwayland), in either case.
bool isOwnApplication(const std::string& appId) {
    static constexpr std::string_view kOwn = "kestreliahost";
    return appId.size() == kOwn.size() &&
           std::equal(appId.begin(), appId.end(), kOwn.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool hasLineBreak(const std::string& utf8) {
    return utf8.find_first_of("\r\n") != std::string::npos;
}

class WaylandVirtualKeyboardInput final : public SyntheticInput {
public:
    static constexpr std::chrono::seconds kIdleClose{10};

    explicit WaylandVirtualKeyboardInput(TypingSessionHooks hooks) : hooks_(std::move(hooks)) {}

    ~WaylandVirtualKeyboardInput() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (closer_.joinable()) closer_.join();
    }

    bool available() const override { return true; }

    bool waitForKeysReleased(std::chrono::milliseconds limit) override {
        return portal_shortcut_state::waitUntilReleased(limit);
    }

    void noteTextTarget() override {
        std::lock_guard lock(mutex_);
        noted_ = false;
        if (!open()) return;
        noted_ = conn_->toplevelManager != nullptr && conn_->active != nullptr;
        notedTarget_ = conn_->active;
        notedConnection_ = connections_;
        // Kept for the text while it comes soon; a handle of a closed connection names nothing.
        closeWhenIdle();
    }

    void beginText() override {
        std::lock_guard lock(mutex_);
        textOpen_ = true;
        typedInText_ = false;
        targetLost_ = false;
        targetKnown_ = false;
        const bool noted = std::exchange(noted_, false);
        if (!open()) return;
        targetKnown_ = conn_->toplevelManager != nullptr && conn_->active != nullptr;
        target_ = conn_->active;
        if (noted && notedConnection_ == connections_ && conn_->toplevelManager) {
            // The window the dictation stopped in; gone meanwhile, the text goes nowhere else.
            targetKnown_ = true;
            target_ = notedTarget_;
            if (!conn_->toplevels.count(target_)) targetLost_ = true;
        }
        if (targetKnown_ && isOwnApplication(conn_->toplevels[target_].appId)) {
            debugLog("[WaylandInput] a window of ours is active: the text is not typed");
            targetLost_ = true;
        }
    }

    bool pastesLineBreaks() const override { return true; }

    TypingOutcome endText() override {
        std::lock_guard lock(mutex_);
        textOpen_ = false;
        targetKnown_ = false;
        target_ = nullptr;
        closeWhenIdle();
        return TypingOutcome::typed;
    }

    TypingOutcome typeText(const std::string& utf8) override {
        std::lock_guard lock(mutex_);
        const std::u32string text = utf8::decode(utf8);
        std::vector<std::uint32_t> syms;
        syms.reserve(text.size());
        for (char32_t cp : text) {
            const std::uint32_t sym = VirtualKeymap::keysymForCodePoint(cp);
            if (!sym) return TypingOutcome::untypable;
            syms.push_back(sym);
        }
        if (!open()) return lostOutcome();
        // Events the compositor sent meanwhile, among them a change of the active window.
        if (!conn_->roundtrip()) return lostOutcome();
        if (textOpen_ && targetKnown_ && (targetLost_ || conn_->active != target_)) {
            debugLog("[WaylandInput] the active window changed during the text: nothing more is typed");
            return TypingOutcome::focusChanged;
        }
        if (!targetKnown_ && conn_->active && isOwnApplication(conn_->toplevels[conn_->active].appId)) {
            debugLog("[WaylandInput] a window of ours is active: the text is not typed");
            return TypingOutcome::focusChanged;
        }
        if (hasLineBreak(utf8)) {
            // Pasted after typed keys, it could arrive before them: the rest is not posted.
            if (typedInText_) {
                debugLog("[WaylandInput] a line break after typed text: the rest is not typed");
                return TypingOutcome::focusChanged;
            }
            return pasteWhole(utf8);
        }
        // In groups that fit in the keymap at once; each group's keys are sent and taken by the
        // compositor before the keymap changes for the next.
        std::size_t start = 0;
        while (start < syms.size()) {
            std::set<std::uint32_t> distinct;
            std::size_t end = start;
            while (end < syms.size()) {
                distinct.insert(syms[end]);
                if (distinct.size() > std::min<std::size_t>(keymap_.slotCount(), 64)) break;
                ++end;
            }
            const std::vector<std::uint32_t> group(syms.begin() + static_cast<long>(start),
                                                   syms.begin() + static_cast<long>(end));
            const TypingOutcome outcome = typeGroup(group);
            if (outcome != TypingOutcome::typed) return outcome;
            start = end;
        }
        if (textOpen_) typedInText_ = true;
        if (!textOpen_) closeWhenIdle();
        return TypingOutcome::typed;
    }

    bool postKey(std::uint16_t keyCode, std::uint64_t modifiers) override {
        return postKeyEvent(keyCode, true, modifiers) && postKeyEvent(keyCode, false, modifiers);
    }

    bool postKeyEvent(std::uint16_t keyCode, bool down, std::uint64_t modifiers) override {
        const std::uint32_t sym = keysymForKeyCode(keyCode).value_or(0);
        if (!sym) return false;
        return postKeysym(sym, down, modifierMask(modifiers));
    }

    bool postMediaKey(MediaKey key) override {
        const std::uint32_t sym = keysymForMediaKey(key);
        return postKeysym(sym, true, 0) && postKeysym(sym, false, 0);
    }

    std::string currentKeyboardLayout() const override { return {}; }

private:
    // The whole text on both selections, then Shift+Insert (see the top of the file).
    TypingOutcome pasteWhole(const std::string& text) {
        if (!conn_->dataControl || !wayland_clipboard::available()) return TypingOutcome::untypable;
        const std::optional<std::chrono::milliseconds> restoreDelay =
            hooks_.clipboardRestoreDelay ? std::optional(hooks_.clipboardRestoreDelay()) : std::nullopt;
        wayland_clipboard::Saved clipboard, primary;
        if (restoreDelay) {
            clipboard = wayland_clipboard::save(false);
            primary = wayland_clipboard::save(true);
        }
        if (!wayland_clipboard::setText(text))
            return typedInText_ ? TypingOutcome::focusChanged : TypingOutcome::untypable;
        if (!wayland_clipboard::setPrimaryText(text)) {
            // No key pastes the clipboard in every kind of window: it is left there, and the
            // keyboard simulator says so.
            debugLog(
                "[WaylandInput] the primary selection did not take the text: it was left on the clipboard");
            return TypingOutcome::focusChanged;
        }
        // The selections took a moment: the window may have changed meanwhile.
        if (!conn_->roundtrip()) return lostOutcome();
        if (textOpen_ && targetKnown_ && conn_->active != target_) {
            debugLog(
                "[WaylandInput] the active window changed during the text: it was left on the clipboard");
            return TypingOutcome::focusChanged;
        }
        constexpr std::uint32_t kShiftL = 0xffe1, kInsert = 0xff63;
        bool changed = false;
        if (!keymap_.ensureKeys({kShiftL, kInsert}, &changed)) return TypingOutcome::untypable;
        if ((changed || !keymapSent_) && !uploadKeymap()) return lostOutcome();
        const std::uint32_t shift = *keymap_.evdevKeyFor(kShiftL), insert = *keymap_.evdevKeyFor(kInsert);
        const std::uint32_t t = nowMs();
        zwp_virtual_keyboard_v1_key(conn_->keyboard, t, shift, kPressed);
        zwp_virtual_keyboard_v1_modifiers(conn_->keyboard, wayland::kModShift, 0, 0, 0);
        zwp_virtual_keyboard_v1_key(conn_->keyboard, t, insert, kPressed);
        zwp_virtual_keyboard_v1_key(conn_->keyboard, t, insert, kReleased);
        zwp_virtual_keyboard_v1_key(conn_->keyboard, t, shift, kReleased);
        zwp_virtual_keyboard_v1_modifiers(conn_->keyboard, heldMask(), 0, 0, 0);
        if (!conn_->roundtrip()) return lostOutcome();
        debugLog("[WaylandInput] a text with a line break was pasted with Shift+Insert");
        typedInText_ = typedInText_ || textOpen_;
        if (restoreDelay) giveBackAfter(*restoreDelay, text, std::move(clipboard), std::move(primary));
        return TypingOutcome::typed;
    }

    // The person's selections back once the target has had time to read ours, each only while it
    // still holds our text.
    void giveBackAfter(std::chrono::milliseconds delay, std::string ours, wayland_clipboard::Saved clipboard,
                       wayland_clipboard::Saved primary) {
        const auto due = std::chrono::steady_clock::now() + delay;
        giveBack_.post(
            [due, ours = std::move(ours), clipboard = std::move(clipboard), primary = std::move(primary)] {
                std::this_thread::sleep_until(due);
                for (const bool isPrimary : {false, true}) {
                    const wayland_clipboard::Saved& saved = isPrimary ? primary : clipboard;
                    const char* name = isPrimary ? "primary selection" : "clipboard";
                    if (wayland_clipboard::text(isPrimary) != ours) {
                        debugLog(std::string("[WaylandInput] restore skipped: the ") + name +
                                 " changed after the paste");
                        continue;
                    }
                    const bool restored = wayland_clipboard::restore(saved, isPrimary);
                    debugLog(std::string("[WaylandInput] the ") + name +
                             (restored ? " was given back" : " could not be given back"));
                }
            });
    }

    // The connection with our keyboard and its keymap; false when the compositor cannot be reached.
    bool open() {
        idleSince_.reset();
        // A kept connection is checked with a round trip: the compositor may have gone meanwhile.
        if (conn_ && !conn_->broken() && conn_->roundtrip()) return true;
        // A new connection has a new toplevel list: the text's window cannot be told apart in it.
        if (conn_ && textOpen_ && targetKnown_) targetLost_ = true;
        conn_.reset();
        keymapSent_ = false;
        heldKeys_.clear();
        conn_ = connect(true);
        ++connections_;
        if (!conn_) {
            debugLog("[WaylandInput] cannot reach the compositor's virtual keyboard");
            return false;
        }
        return uploadKeymap();
    }

    // Until an upload has been taken, the compositor's keymap is not ours: keys are not sent on
    // it, since their codes may carry other characters there.
    bool uploadKeymap() {
        keymapSent_ = false;
        std::uint32_t size = 0;
        const int fd = keymapFile(keymap_.text(), &size);
        if (fd < 0) {
            debugLog("[WaylandInput] the keymap could not be put in a memory file");
            return false;
        }
        zwp_virtual_keyboard_v1_keymap(conn_->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
        closeFd(fd);  // the request carries its own copy of the descriptor
        keymapSent_ = conn_->roundtrip();
        return keymapSent_;
    }

    // Nothing posted at all: the caller may paste instead; something already typed in this text:
    // the rest must not go anywhere else.
    TypingOutcome lostOutcome() {
        if (textOpen_ && targetKnown_) targetLost_ = true;
        conn_.reset();
        return typedInText_ ? TypingOutcome::focusChanged : TypingOutcome::unavailable;
    }

    TypingOutcome typeGroup(const std::vector<std::uint32_t>& group) {
        bool changed = false;
        if (!keymap_.ensureKeys(group, &changed)) return TypingOutcome::untypable;
        if ((changed || !keymapSent_) && !uploadKeymap()) {
            if (conn_->broken()) return lostOutcome();
            return typedInText_ ? TypingOutcome::focusChanged : TypingOutcome::untypable;
        }
        // Our own modifier state: nothing held while characters are typed.
        zwp_virtual_keyboard_v1_modifiers(conn_->keyboard, 0, 0, 0, 0);
        for (std::uint32_t sym : group) {
            const std::uint32_t key = *keymap_.evdevKeyFor(sym);
            const std::uint32_t t = nowMs();
            zwp_virtual_keyboard_v1_key(conn_->keyboard, t, key, kPressed);
            zwp_virtual_keyboard_v1_key(conn_->keyboard, t, key, kReleased);
        }
        zwp_virtual_keyboard_v1_modifiers(conn_->keyboard, heldMask(), 0, 0, 0);
        if (!conn_->roundtrip()) return lostOutcome();
        typedInText_ = typedInText_ || textOpen_;
        return TypingOutcome::typed;
    }

    std::uint32_t heldMask() const {
        std::uint32_t m = 0;
        for (std::uint32_t sym : heldKeys_)
            m |= maskOfModifierKey(sym);
        return m;
    }

    bool postKeysym(std::uint32_t sym, bool down, std::uint32_t mods) {
        std::lock_guard lock(mutex_);
        if (!open()) return false;
        bool changed = false;
        if (!keymap_.ensureKeys({sym}, &changed)) return false;
        if ((changed || !keymapSent_) && !uploadKeymap()) return false;
        const std::uint32_t key = *keymap_.evdevKeyFor(sym);
        if (down) {
            heldKeys_.insert(sym);
            zwp_virtual_keyboard_v1_modifiers(conn_->keyboard, mods | heldMask(), 0, 0, 0);
            zwp_virtual_keyboard_v1_key(conn_->keyboard, nowMs(), key, kPressed);
        } else {
            heldKeys_.erase(sym);
            zwp_virtual_keyboard_v1_key(conn_->keyboard, nowMs(), key, kReleased);
            zwp_virtual_keyboard_v1_modifiers(conn_->keyboard, heldMask(), 0, 0, 0);
        }
        const bool ok = conn_->roundtrip();
        if (!ok) conn_.reset();
        if (ok && !down) closeWhenIdle();
        return ok;
    }

    // Nothing open and nothing held: the connection goes, with our keyboard, once it has been idle
    // for kIdleClose (the next text soon after needs no new keyboard and keymap; a connection
    // kept longer would let the compositor's events pile up unread).
    void closeWhenIdle() {
        if (textOpen_ || !heldKeys_.empty() || !conn_) return;
        idleSince_ = std::chrono::steady_clock::now();
        if (!closer_.joinable()) closer_ = std::thread([this] { closeIdleConnections(); });
        wake_.notify_all();
    }

    void closeIdleConnections() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (!conn_ || textOpen_ || !heldKeys_.empty() || !idleSince_) {
                wake_.wait(lock);
                continue;
            }
            const auto due = *idleSince_ + kIdleClose;
            if (std::chrono::steady_clock::now() >= due) {
                conn_.reset();
                keymapSent_ = false;
                idleSince_.reset();
                continue;
            }
            wake_.wait_until(lock, due);
        }
    }

    TypingSessionHooks hooks_;
    SerialQueue giveBack_{"waylandKeyboardGiveBack"};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread closer_;
    bool stopping_ = false;
    std::optional<std::chrono::steady_clock::time_point> idleSince_;
    std::unique_ptr<Connection> conn_;
    VirtualKeymap keymap_;
    bool keymapSent_ = false;
    std::set<std::uint32_t> heldKeys_;
    bool textOpen_ = false;
    bool typedInText_ = false;
    bool targetKnown_ = false;
    bool targetLost_ = false;
    zwlr_foreign_toplevel_handle_v1* target_ = nullptr;
    // The active window when the dictation stopped, on the connection counted `notedConnection_`.
    bool noted_ = false;
    zwlr_foreign_toplevel_handle_v1* notedTarget_ = nullptr;
    std::uint64_t connections_ = 0, notedConnection_ = 0;
};

}  // namespace

bool waylandOffersVirtualKeyboard() {
    return connect(false) != nullptr;
}

std::unique_ptr<SyntheticInput> makeWaylandVirtualKeyboardInput(TypingSessionHooks hooks) {
    if (!waylandOffersVirtualKeyboard()) return nullptr;
    return std::make_unique<WaylandVirtualKeyboardInput>(std::move(hooks));
}

}  // namespace kh
