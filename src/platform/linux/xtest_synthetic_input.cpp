// Synthetic keyboard input on X11 through the XTEST extension. Key codes arrive in the stored
// numbering (see key_codes.h) and are translated to X keysyms here; Command becomes Control.
//
// Typing follows four rules so that every character arrives once and in order in any toolkit:
// - nothing is posted while a key is physically down (waitForKeysReleased: XInput2 raw key
//   events wake the wait, the core keymap says what is down); a held Alt would turn letters into
//   shortcuts, and the hotkey's own grab would take every posted key;
// - characters on the keyboard are typed with their own key (Shift for the second level);
// - any other character borrows a spare key code (one with no symbols). The keysyms a round of
//   characters needs are mapped in one keymap change (one change notice to every client) before
//   its first press. Toolkits take a change in at different moments: Tk turns the keys it has
//   read off the connection into characters before it handles the change notice read with them
//   (so a key read together with the notice before it is looked up with the older keymap), and
//   Xlib alone fetches the keymap when it looks up the first key after it read a notice, as the
//   server has it then (so a key still queued is looked up with a later change). On a busy
//   machine both happen. Hence, for a client that answers _NET_WM_PING (Qt, GTK, Tk: a window
//   that names it in WM_PROTOCOLS, or Tk's, which answers without naming it; xterm would take the
//   message for a request to close), which it does once it has handled every event before the
//   ping: after each change a ping goes to its
//   window and the round's keys are pressed only once the answer came back, and a code is given
//   another keysym only once a ping sent after its last press was answered (X11WindowPing). A
//   client that does not answer (xterm) gets the older rule: the keymap is changed again only
//   once it has read the keymap after our previous change (XRecordKeymapReads; a grace period
//   without RECORD). Codes keep their keysym across texts and go back to empty once typing has
//   been idle for a while;
// - the input focus is checked before every character, with the server grabbed for the check
//   and the press: when it leaves the window the text began in, typing stops (focusChanged)
//   instead of reaching another window.
// A text with a line break is not typed here: a typed break is Return, and a terminal would run
// the line before it. The keyboard simulator puts such a text on the clipboard and the primary
// selection and has pasteSelections press Shift+Insert, which xterm, Konsole, VTE and Tk paste
// from the primary selection (terminals as a bracketed paste that runs nothing) and GTK, Qt and
// Chromium fields from the clipboard.
// Another client changing the keymap (setxkbmap) is noticed before each chunk; spare codes are
// then found again, and a borrowed code is given back only while it still holds our keysym.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/debug_log.h"
#include "base/text_utf8.h"
#include "platform/key_codes.h"
#include "platform/linux/x11_window_ping.h"
#include "platform/linux/xrecord_keymap_reads.h"
#include "platform/synthetic_input.h"

namespace kh {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Without RECORD, a code is remapped only this long after the last press.
constexpr milliseconds kRemapGrace{150};
// How long a change waits for the focused client to catch up with the keymap (a client that
// never reads it does not stop typing).
constexpr milliseconds kReadLimit{1000};
// How long typing waits for the answer to a ping (a client that hangs does not stop it for ever).
constexpr milliseconds kPongLimit{10000};
// How long the first ping to a window that does not name _NET_WM_PING may take before its client
// is taken, for the time being, for one that does not answer.
constexpr milliseconds kProbeLimit{500};
// Borrowed codes are given back once typing has been idle this long.
constexpr milliseconds kRestoreAfterIdle{1000};

// The keysym that types one code point; NoSymbol for characters no key can carry (controls
// other than tab and line breaks, surrogates, non-characters).
KeySym keysymForCodePoint(char32_t cp) {
    if (cp == U'\n' || cp == U'\r') return XK_Return;
    if (cp == U'\t') return XK_Tab;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return NoSymbol;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || (cp & 0xFFFE) == 0xFFFE) return NoSymbol;
    if (cp <= 0xFF) return cp;  // Latin-1 keysyms equal their code points
    return 0x01000000 | cp;
}

// One character as key presses: its code, and whether Shift is held around it.
struct Stroke {
    KeySym sym = NoSymbol;
    KeyCode code = 0;
    bool shift = false;
    bool spare = false;
};

class XTestSyntheticInput final : public SyntheticInput {
public:
    XTestSyntheticInput() {
        XInitThreads();
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return;
        display_ = XOpenDisplay(name);
        if (!display_) return;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
            debugLog("[KeyboardSimulator] the X server has no XTEST extension; synthetic input is off");
            XCloseDisplay(display_);
            display_ = nullptr;
            return;
        }
        shiftCode_ = XKeysymToKeycode(display_, XK_Shift_L);
        findSpareKeyCodes();
        openKeyWatch(name);
        reads_ = XRecordKeymapReads::open(display_, name);
        ping_ = X11WindowPing::open(name);
        restorer_ = std::thread([this] { restoreWhenIdle(); });
    }

    ~XTestSyntheticInput() override {
        if (!display_) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (restorer_.joinable()) restorer_.join();
        std::lock_guard lock(mutex_);
        for (KeyCode code : std::set<KeyCode>(ownHeld_))
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
        giveBackBorrowedCodes();
        XSync(display_, False);
        reads_.reset();
        XCloseDisplay(display_);
        if (watch_) XCloseDisplay(watch_);
    }

    bool available() const override { return display_ != nullptr; }

    bool waitForKeysReleased(milliseconds limit) override {
        if (!display_) return true;
        std::lock_guard watchLock(watchMutex_);
        const auto deadline = SteadyClock::now() + limit;
        Display* d = watch_ ? watch_ : display_;
        bool masked = false;
        while (true) {
            drainWatchEvents();
            const std::vector<KeyCode> down = keysDown(d);
            if (down.empty()) return true;
            // Alt (or Super) held alone after the hotkey's key went up: a toolkit that opens its
            // menu bar on a lone Alt release (Qt) would take the text. A press of the mask key,
            // which carries no symbol, makes the Alt part of a chord that does nothing.
            const bool loneMenuModifier =
                std::all_of(down.begin(), down.end(), [&](KeyCode c) { return isModifier(c); }) &&
                std::any_of(down.begin(), down.end(), [&](KeyCode c) { return opensMenus(c); });
            if (loneMenuModifier && !masked) pressMaskKey();
            masked = loneMenuModifier;
            if (watch_ && XEventsQueued(watch_, QueuedAlready) > 0) continue;
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0) return false;
            if (watch_) {
                // A raw key event (any key going up or down) wakes the wait.
                pollfd p{ConnectionNumber(watch_), POLLIN, 0};
                ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            } else {
                // No XInput2: look again at the keymap every 10 ms until the limit.
                std::this_thread::sleep_for(std::min(left, milliseconds(10)));
            }
        }
    }

    void beginText() override {
        if (!display_) return;
        std::lock_guard lock(mutex_);
        ++typing_;
        int revert = 0;
        XGetInputFocus(display_, &textFocus_, &revert);
        textTop_ = ping_ ? ping_->topLevelOf(textFocus_) : None;
        takesPings_.clear();  // asked anew for every text: a window id may have been given to another window
        // A first ping tells early whether the client answers (Tk does without naming it).
        if (textTop_ != None && takesPings(textTop_) && !ping_->firstSent(textTop_)) ping_->send(textTop_);
    }

    TypingOutcome endText() override {
        if (!display_) return TypingOutcome::typed;
        {
            std::lock_guard lock(mutex_);
            if (typing_ > 0) --typing_;
            lastPress_ = SteadyClock::now();
        }
        wake_.notify_all();
        return TypingOutcome::typed;
    }

    bool pastesSelections() const override { return display_ != nullptr; }

    TypingOutcome pasteSelections() override {
        if (!display_) return TypingOutcome::unavailable;
        std::lock_guard lock(mutex_);
        noticeKeymapChanges();
        const KeyCode insert = XKeysymToKeycode(display_, XK_Insert);
        if (!insert || !shiftCode_ || isBorrowed(insert)) return TypingOutcome::untypable;
        XGrabServer(display_);
        const bool same = focusUnchanged();
        if (same) {
            XTestFakeKeyEvent(display_, shiftCode_, True, CurrentTime);
            XTestFakeKeyEvent(display_, insert, True, CurrentTime);
            XTestFakeKeyEvent(display_, insert, False, CurrentTime);
            XTestFakeKeyEvent(display_, shiftCode_, False, CurrentTime);
        }
        XUngrabServer(display_);
        XSync(display_, False);
        lastPress_ = SteadyClock::now();
        return same ? TypingOutcome::typed : TypingOutcome::focusChanged;
    }

    TypingOutcome typeText(const std::string& utf8) override {
        if (!display_) return TypingOutcome::unavailable;
        std::lock_guard lock(mutex_);
        const std::u32string cps = utf8::decode(utf8);
        std::vector<KeySym> syms;
        syms.reserve(cps.size());
        for (std::size_t i = 0; i < cps.size(); ++i) {
            if (cps[i] == U'\r' && i + 1 < cps.size() && cps[i + 1] == U'\n') continue;  // CR LF is one break
            const KeySym sym = keysymForCodePoint(cps[i]);
            if (sym == NoSymbol) return TypingOutcome::untypable;
            syms.push_back(sym);
        }
        if (syms.empty()) return TypingOutcome::typed;
        noticeKeymapChanges();
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        if (spare_.empty())
            for (KeySym sym : syms)
                if (!ownKey(sym, state.group).code) return TypingOutcome::untypable;
        // Characters off the layout are pressed in rounds that fit the spare codes; each round's
        // new keysyms are mapped in one keymap change before its first press.
        std::vector<Stroke> round;
        std::vector<KeySym> fresh;  // keysyms of this round no code carries yet
        std::set<KeySym> kept;      // keysyms of this round already carried: their codes stay
        const auto flush = [&]() -> TypingOutcome {
            if (!fresh.empty() && !mapOntoSpareCodes(fresh, kept)) return TypingOutcome::untypable;
            for (Stroke& st : round) {
                if (st.spare) st.code = *carrier(st.sym);
                if (!pressIfFocused(st)) return TypingOutcome::focusChanged;
            }
            round.clear();
            fresh.clear();
            kept.clear();
            return TypingOutcome::typed;
        };
        for (KeySym sym : syms) {
            Stroke st = ownKey(sym, state.group);
            if (!st.code) {
                st.spare = true;
                const bool counted = carrier(sym) ? kept.count(sym) > 0
                                                  : std::find(fresh.begin(), fresh.end(), sym) != fresh.end();
                if (!counted && kept.size() + fresh.size() + 1 > roundCapacity())
                    if (const auto r = flush(); r != TypingOutcome::typed) return r;
                if (carrier(sym))
                    kept.insert(sym);
                else if (std::find(fresh.begin(), fresh.end(), sym) == fresh.end())
                    fresh.push_back(sym);
            }
            round.push_back(st);
        }
        if (const auto r = flush(); r != TypingOutcome::typed) return r;
        XSync(display_, False);
        lastPress_ = SteadyClock::now();
        return TypingOutcome::typed;
    }

    bool postKey(std::uint16_t keyCode, std::uint64_t modifiers) override {
        return postKeyEvent(keyCode, true, modifiers) && postKeyEvent(keyCode, false, modifiers);
    }

    bool postKeyEvent(std::uint16_t keyCode, bool down, std::uint64_t modifiers) override {
        if (!display_) return false;
        const auto stored = keysymForKeyCode(keyCode);
        const KeySym sym = stored ? KeySym(*stored) : NoSymbol;
        if (sym == NoSymbol) return false;
        std::lock_guard lock(mutex_);
        return sendKeysym(sym, down, modifiers);
    }

    bool postMediaKey(MediaKey key) override {
        if (!display_) return false;
        const KeySym sym = keysymForMediaKey(key);
        std::lock_guard lock(mutex_);
        return sendKeysym(sym, true, 0) && sendKeysym(sym, false, 0);
    }

    std::string currentKeyboardLayout() const override {
        if (!display_) return {};
        std::lock_guard lock(mutex_);
        // _XKB_RULES_NAMES holds rules, model, layout, variant, options as NUL-separated strings.
        const Atom atom = XInternAtom(display_, "_XKB_RULES_NAMES", True);
        if (atom == None) return {};
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom, 0, 1024, False, XA_STRING, &type,
                               &format, &count, &after, &data) != Success ||
            !data)
            return {};
        std::vector<std::string> parts;
        std::string current;
        for (unsigned long i = 0; i < count; ++i) {
            if (data[i] == 0) {
                parts.push_back(current);
                current.clear();
            } else {
                current += static_cast<char>(data[i]);
            }
        }
        parts.push_back(current);
        XFree(data);
        if (parts.size() < 3) return {};
        std::string layout = parts[2].substr(0, parts[2].find(','));
        if (parts.size() > 3 && !parts[3].empty())
            layout += "(" + parts[3].substr(0, parts[3].find(',')) + ")";
        return layout;
    }

private:
    struct Borrowed {
        KeySym sym = NoSymbol;
        SteadyClock::time_point lastPress{};
        std::uint64_t press = 0;  // the number of its last press (pressCount_), 0: none since it got `sym`
        Window pressedIn = None;  // the top-level window that had the focus then
    };

    // A second connection that only listens to raw key events of every keyboard.
    void openKeyWatch(const char* name) {
        watch_ = XOpenDisplay(name);
        if (!watch_) return;
        int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
        if (!XQueryExtension(watch_, "XInputExtension", &opcode, &event, &error) ||
            XIQueryVersion(watch_, &major, &minor) != Success) {
            debugLog("[KeyboardSimulator] no XInput2: key releases are watched by looking at the keymap");
            XCloseDisplay(watch_);
            watch_ = nullptr;
            return;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(watch_, DefaultRootWindow(watch_), &mask, 1);
        XSync(watch_, False);
    }

    void drainWatchEvents() {
        if (!watch_) return;
        while (XPending(watch_) > 0) {
            XEvent ev;
            XNextEvent(watch_, &ev);
            if (ev.type == GenericEvent && XGetEventData(watch_, &ev.xcookie))
                XFreeEventData(watch_, &ev.xcookie);
        }
    }

    // The keys that are down, less the ones this adapter holds itself.
    std::vector<KeyCode> keysDown(Display* d) {
        char keys[32] = {};
        XQueryKeymap(d, keys);
        std::set<KeyCode> held;
        {
            std::lock_guard lock(mutex_);
            held = ownHeld_;
        }
        std::vector<KeyCode> down;
        for (int code = 8; code < 256; ++code)
            if ((keys[code / 8] & (1 << (code % 8))) && !held.count(static_cast<KeyCode>(code)))
                down.push_back(static_cast<KeyCode>(code));
        return down;
    }

    KeySym baseKeysym(KeyCode code) {
        std::lock_guard lock(mutex_);
        return XkbKeycodeToKeysym(display_, code, 0, 0);
    }

    bool isModifier(KeyCode code) {
        const KeySym sym = baseKeysym(code);
        return IsModifierKey(sym) || sym == XK_ISO_Level3_Shift;
    }

    bool opensMenus(KeyCode code) {
        const KeySym sym = baseKeysym(code);
        return sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R ||
               sym == XK_Super_L || sym == XK_Super_R;
    }

    void pressMaskKey() {
        std::lock_guard lock(mutex_);
        if (!maskCode_) return;
        XTestFakeKeyEvent(display_, maskCode_, True, CurrentTime);
        XTestFakeKeyEvent(display_, maskCode_, False, CurrentTime);
        XFlush(display_);
    }

    // Codes with no symbol at any level, highest first; the top codes are unused on every layout.
    void findSpareKeyCodes() {
        spare_.clear();
        int minCode = 0, maxCode = 0, perCode = 0;
        XDisplayKeycodes(display_, &minCode, &maxCode);
        minCode_ = minCode;
        maxCode_ = maxCode;
        KeySym* syms =
            XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
        if (!syms) return;
        for (int code = maxCode; code >= minCode; --code) {
            bool empty = true;
            for (int k = 0; k < perCode; ++k)
                if (syms[(code - minCode) * perCode + k] != NoSymbol) empty = false;
            if (empty) spare_.push_back(static_cast<KeyCode>(code));
        }
        XFree(syms);
        std::sort(spare_.begin(), spare_.end());
        // The highest spare code stays empty: it is the mask key.
        maskCode_ = 0;
        if (spare_.size() > 1) {
            maskCode_ = spare_.back();
            spare_.pop_back();
        }
        if (spare_.empty())
            debugLog(
                "[KeyboardSimulator] no spare key code on this keyboard; characters off the layout are "
                "pasted");
    }

    // The first keysym of every code, as the server has them now (one request).
    std::map<KeyCode, KeySym> serverKeysyms() {
        std::map<KeyCode, KeySym> out;
        int per = 0;
        KeySym* syms =
            XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode_), maxCode_ - minCode_ + 1, &per);
        if (!syms) return out;
        for (int code = minCode_; code <= maxCode_; ++code)
            out[static_cast<KeyCode>(code)] = per > 0 ? syms[(code - minCode_) * per] : NoSymbol;
        XFree(syms);
        return out;
    }

    // Another client replaced the keymap (setxkbmap, a layout switch): what we borrowed may now
    // be a real key. Forget it and find the spare codes again.
    void noticeKeymapChanges() {
        while (XPending(display_) > 0) {
            XEvent ev;
            XNextEvent(display_, &ev);
            if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
        }
        int minCode = 0, maxCode = 0;
        XDisplayKeycodes(display_, &minCode, &maxCode);
        bool changed = minCode != minCode_ || maxCode != maxCode_;
        if (!changed) {
            const auto now = serverKeysyms();
            for (KeyCode code : spare_) {
                const auto it = now.find(code);
                const KeySym current = it == now.end() ? NoSymbol : it->second;
                const auto b = borrowed_.find(code);
                if (current != (b == borrowed_.end() ? NoSymbol : b->second.sym)) {
                    changed = true;
                    break;
                }
            }
        }
        if (!changed) return;
        debugLog("[KeyboardSimulator] the keymap was changed by another client; spare key codes found again");
        borrowed_.clear();
        findSpareKeyCodes();
    }

    // The key that types `sym` on the keyboard as it is (level one or two of the current group).
    Stroke ownKey(KeySym sym, int group) {
        Stroke s;
        s.sym = sym;
        const KeyCode own = XKeysymToKeycode(display_, sym);
        if (!own || isBorrowed(own)) return s;
        const KeySym base = XkbKeycodeToKeysym(display_, own, group, 0);
        const KeySym shifted = XkbKeycodeToKeysym(display_, own, group, 1);
        if (base == sym || shifted == sym) {
            s.code = own;
            s.shift = base != sym;
        }
        return s;
    }

    bool isBorrowed(KeyCode code) const { return borrowed_.count(code) > 0; }

    // A round takes at most a third of the spare codes, so a change never has to take a code
    // pressed in the two rounds before it: a client whose keymap reads lag a notice or two behind
    // (a busy machine) still looks those keys up right.
    std::size_t roundCapacity() const { return std::max<std::size_t>(1, spare_.size() / 3); }

    // The spare code that carries `sym` now.
    std::optional<KeyCode> carrier(KeySym sym) const {
        for (const auto& [code, b] : borrowed_)
            if (b.sym == sym) return code;
        return std::nullopt;
    }

    // Maps `fresh` onto spare codes in one keymap change: free codes first, then the ones pressed
    // longest ago that do not carry a keysym in `kept`. False when there are not enough codes.
    bool mapOntoSpareCodes(const std::vector<KeySym>& fresh, const std::set<KeySym>& kept) {
        std::vector<KeyCode> chosen;
        for (KeyCode code : spare_)
            if (chosen.size() < fresh.size() && !borrowed_.count(code)) chosen.push_back(code);
        if (chosen.size() < fresh.size()) {
            std::vector<std::pair<SteadyClock::time_point, KeyCode>> reusable;
            for (const auto& [code, b] : borrowed_)
                if (!kept.count(b.sym)) reusable.emplace_back(b.lastPress, code);
            // Pressed longest ago first: those of the round just typed come last.
            std::sort(reusable.begin(), reusable.end());
            for (const auto& [when, code] : reusable)
                if (chosen.size() < fresh.size()) chosen.push_back(code);
        }
        if (chosen.size() < fresh.size()) return false;
        std::vector<std::pair<KeyCode, KeySym>> changes;
        std::vector<KeyCode> reused;
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            changes.emplace_back(chosen[i], fresh[i]);
            if (borrowed_.count(chosen[i])) reused.push_back(chosen[i]);
        }
        std::sort(changes.begin(), changes.end());
        const bool byPings = waitUntilLookedUp(reused);
        if (reads_) reads_->changing(textFocus_);
        applyMapping(changes);
        keymapChanged();
        // The keys that need the change are pressed once the client has taken it in.
        if (byPings) pingAndWait(textTop_);
        for (const auto& [code, sym] : changes)
            borrowed_[code] = Borrowed{sym, SteadyClock::time_point{}};
        return true;
    }

    // The spare code for one keysym (key presses of keysyms the layout lacks).
    std::optional<KeyCode> borrowedCode(KeySym sym) {
        if (const auto code = carrier(sym)) return code;
        if (spare_.empty() || !mapOntoSpareCodes({sym}, {})) return std::nullopt;
        return carrier(sym);
    }

    // A key pressed since our last keymap change may not have been looked up yet: wait until the
    // focused client has read the keymap after that change before changing it again.
    void waitBeforeChange() {
        if (!pressedSinceChange_) return;
        if (reads_) {
            if (!reads_->waitUntilRead(kReadLimit) && !slowReaderLogged_) {
                slowReaderLogged_ = true;
                debugLog("[KeyboardSimulator] the focused window did not read the keymap within " +
                         std::to_string(kReadLimit.count()) + " ms; typing goes on");
            }
        } else {
            std::this_thread::sleep_until(lastPress_ + kRemapGrace);
        }
    }

    // The window may be pinged (X11WindowPing::takesPings; asked once per window).
    bool takesPings(Window top) {
        const auto known = takesPings_.find(top);
        if (known != takesPings_.end()) return known->second;
        return takesPings_[top] = ping_->takesPings(top);
    }

    // The client behind `top` answers pings: it may be pinged, and it answered one before (the
    // first ping, sent when the text began, is waited for a short while). A client taken for one
    // that does not answer is taken for one that does as soon as an answer comes; one whose answer
    // did not come within kPongLimit is not waited for again until it came.
    bool answersPings(Window top) {
        if (!ping_ || top == None || !takesPings(top)) return false;
        if (const auto g = gaveUp_.find(top); g != gaveUp_.end()) {
            if (!ping_->answered(top, g->second)) return false;
            gaveUp_.erase(g);
        }
        if (ping_->answersPings(top)) return true;
        if (silent_.count(top)) return false;
        const std::uint32_t first = ping_->firstSent(top);
        if (first && ping_->waitFor(top, first, kProbeLimit)) return true;
        silent_.insert(top);
        debugLog(
            "[KeyboardSimulator] the focused window has not answered a ping; key codes are "
            "remapped once it has read the keymap");
        return false;
    }

    // Sends a ping to `top` behind everything sent so far and waits for the answer: the client
    // has then handled every key pressed and every keymap change made before.
    void pingAndWait(Window top) {
        XSync(display_, False);  // the server has carried out our requests: the ping comes after them
        const std::uint64_t presses = pressCount_;
        const std::uint32_t number = ping_->send(top);
        if (number && !ping_->waitFor(top, number, kPongLimit)) {
            gaveUp_[top] = number;
            if (!slowPongLogged_) {
                slowPongLogged_ = true;
                debugLog("[KeyboardSimulator] the focused window did not answer a ping within " +
                         std::to_string(kPongLimit.count()) + " ms; typing goes on");
            }
            return;
        }
        std::uint64_t& seen = lookedUp_[top];
        seen = std::max(seen, presses);
    }

    // Before `codes` (borrowed, about to take other keysyms or none) are changed: waits until the
    // client has looked up every press of them, by a ping where it answers pings, else by its
    // keymap reads. True when the client of the text's window answers pings.
    bool waitUntilLookedUp(const std::vector<KeyCode>& codes) {
        std::map<Window, std::uint64_t> needed;  // per window: the last press to be looked up
        bool unpinged = false;
        for (KeyCode code : codes) {
            const auto it = borrowed_.find(code);
            if (it == borrowed_.end() || !it->second.press) continue;
            std::uint64_t& last = needed[it->second.pressedIn];
            last = std::max(last, it->second.press);
        }
        for (const auto& [window, press] : needed) {
            if (!answersPings(window)) {
                unpinged = true;
                continue;
            }
            if (lookedUp_[window] < press) pingAndWait(window);
        }
        const bool byPings = answersPings(textTop_);
        if (unpinged || (!byPings && pressedSinceChange_)) waitBeforeChange();
        return byPings;
    }

    void keymapChanged() {
        if (reads_) reads_->changed();
        pressedSinceChange_ = false;
    }

    // Presses one character if the focus is still on the text's window; the server is grabbed
    // from the check to the press so that no other client moves the focus in between.
    bool pressIfFocused(const Stroke& s) {
        XGrabServer(display_);
        const bool same = focusUnchanged();
        if (same) {
            if (s.shift && shiftCode_) XTestFakeKeyEvent(display_, shiftCode_, True, CurrentTime);
            XTestFakeKeyEvent(display_, s.code, True, CurrentTime);
            XTestFakeKeyEvent(display_, s.code, False, CurrentTime);
            if (s.shift && shiftCode_) XTestFakeKeyEvent(display_, shiftCode_, False, CurrentTime);
        }
        XUngrabServer(display_);
        XFlush(display_);
        if (!same) return false;
        if (s.spare) {
            Borrowed& b = borrowed_[s.code];
            b.lastPress = SteadyClock::now();
            b.press = ++pressCount_;
            b.pressedIn = textTop_;
            pressedSinceChange_ = true;
        }
        lastPress_ = SteadyClock::now();
        return true;
    }

    // One keymap change for all `sorted` codes (NoSymbol empties a code): through XKB, which
    // takes a whole range of keys in one request, so every client sees a single change notice;
    // the keys between the spare codes are sent back as the server has them. Without XKB, one
    // core change per run of neighbouring codes.
    void applyMapping(const std::vector<std::pair<KeyCode, KeySym>>& sorted) {
        if (sorted.empty()) return;
        if (XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {
            XkbMapChangesRec changes{};
            int lo = sorted.front().first, hi = sorted.back().first;
            for (const auto& [code, sym] : sorted) {
                int type = XkbOneLevelIndex;
                XkbChangeTypesOfKey(xkb, code, sym == NoSymbol ? 0 : 1, XkbGroup1Mask, &type, &changes);
                if (sym == NoSymbol) continue;
                if (KeySym* slot = XkbResizeKeySyms(xkb, code, 1)) slot[0] = sym;
            }
            if (changes.num_key_syms > 0) {
                lo = std::min<int>(lo, changes.first_key_sym);
                hi = std::max<int>(hi, changes.first_key_sym + changes.num_key_syms - 1);
            }
            changes.changed |= XkbKeySymsMask;
            changes.first_key_sym = static_cast<KeyCode>(lo);
            changes.num_key_syms = static_cast<unsigned char>(hi - lo + 1);
            XkbChangeMap(display_, xkb, &changes);
            XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
            XSync(display_, False);
            return;
        }
        std::size_t i = 0;
        while (i < sorted.size()) {
            std::size_t j = i + 1;
            while (j < sorted.size() && sorted[j].first == sorted[j - 1].first + 1)
                ++j;
            std::vector<KeySym> syms;
            for (std::size_t k = i; k < j; ++k) {
                syms.push_back(sorted[k].second);
                syms.push_back(sorted[k].second);
            }
            XChangeKeyboardMapping(display_, sorted[i].first, 2, syms.data(), int(j - i));
            i = j;
        }
        XSync(display_, False);
    }

    // Gives every borrowed code that still holds our keysym its empty mapping back.
    void giveBackBorrowedCodes() {
        std::vector<std::pair<KeyCode, KeySym>> back;
        std::vector<KeyCode> codes;
        const auto now = borrowed_.empty() ? std::map<KeyCode, KeySym>{} : serverKeysyms();
        for (const auto& [code, b] : borrowed_)
            if (const auto it = now.find(code); it != now.end() && it->second == b.sym) {
                back.emplace_back(code, NoSymbol);
                codes.push_back(code);
            }
        if (back.empty()) {
            borrowed_.clear();
            return;
        }
        // A key still waiting in the client's queue would be looked up as nothing.
        waitUntilLookedUp(codes);
        borrowed_.clear();
        std::sort(back.begin(), back.end());
        applyMapping(back);
        pressedSinceChange_ = false;
    }

    void restoreWhenIdle() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (borrowed_.empty() || typing_ > 0) {
                wake_.wait(lock);
                continue;
            }
            const auto due = lastPress_ + kRestoreAfterIdle;
            if (SteadyClock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            giveBackBorrowedCodes();
        }
    }

    // The focus is still with the client the text began in. Windows are compared by owner: GTK
    // moves the focus between its toplevel and a focus window of its own when the window manager
    // offers it the focus again, and that is the same application.
    bool focusUnchanged() {
        if (textFocus_ == None) return true;
        Window now = None;
        int revert = 0;
        XGetInputFocus(display_, &now, &revert);
        if (now == textFocus_) return true;
        if (now == None || now == PointerRoot || textFocus_ == PointerRoot) return false;
        const XID owner = ~clientResourceMask(display_);
        return (now & owner) == (textFocus_ & owner) &&
               (now & owner) != (DefaultRootWindow(display_) & owner);
    }

    // Presses or releases the keysym with the modifiers held; maps it onto a spare code when
    // the keyboard has no key for it.
    bool sendKeysym(KeySym sym, bool down, std::uint64_t modifiers) {
        KeyCode code = XKeysymToKeycode(display_, sym);
        if (code == 0 || isBorrowed(code)) {
            noticeKeymapChanges();
            const auto c = borrowedCode(sym);
            if (!c) return false;
            code = *c;
            Borrowed& b = borrowed_[code];
            b.lastPress = SteadyClock::now();
            b.press = ++pressCount_;
            b.pressedIn = None;  // not known: the keymap reads tell
            pressedSinceChange_ = true;
            lastPress_ = SteadyClock::now();
            wake_.notify_all();
        }
        std::vector<KeyCode> mods;
        for (const ModifierKey& m : kModifierKeys) {
            if (!(modifiers & m.bit)) continue;
            const KeyCode c = XKeysymToKeycode(display_, m.leftKeysym);
            if (c != 0 && c != code && std::find(mods.begin(), mods.end(), c) == mods.end())
                mods.push_back(c);
        }
        if (down) {
            for (KeyCode m : mods)
                XTestFakeKeyEvent(display_, m, True, CurrentTime);
            XTestFakeKeyEvent(display_, code, True, CurrentTime);
            ownHeld_.insert(code);
            ownHeld_.insert(mods.begin(), mods.end());
        } else {
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
            for (auto it = mods.rbegin(); it != mods.rend(); ++it)
                XTestFakeKeyEvent(display_, *it, False, CurrentTime);
            ownHeld_.erase(code);
            for (KeyCode m : mods)
                ownHeld_.erase(m);
        }
        XSync(display_, False);
        return true;
    }

    Display* display_ = nullptr;
    Display* watch_ = nullptr;
    mutable std::mutex mutex_;  // display_ and everything below
    std::mutex watchMutex_;     // watch_
    std::condition_variable wake_;
    std::thread restorer_;
    bool stopping_ = false;
    int typing_ = 0;
    Window textFocus_ = None;
    std::unique_ptr<XRecordKeymapReads> reads_;
    std::unique_ptr<X11WindowPing> ping_;
    Window textTop_ = None;                     // the top-level window of textFocus_'s client
    std::map<Window, bool> takesPings_;         // per window: it may be pinged
    std::set<Window> silent_;                   // windows whose client has not answered a ping
    std::uint64_t pressCount_ = 0;              // presses of borrowed codes so far
    std::map<Window, std::uint64_t> lookedUp_;  // per window: the last press it has handled
    std::map<Window, std::uint32_t> gaveUp_;    // per window: a ping whose answer did not come in time
    bool slowPongLogged_ = false;
    bool pressedSinceChange_ = false;
    bool slowReaderLogged_ = false;
    KeyCode shiftCode_ = 0;
    KeyCode maskCode_ = 0;  // a spare code never mapped: pressed to mask a lone Alt
    int minCode_ = 0, maxCode_ = 0;
    std::vector<KeyCode> spare_;
    std::map<KeyCode, Borrowed> borrowed_;
    std::set<KeyCode> ownHeld_;
    SteadyClock::time_point lastPress_{};
};

}  // namespace

std::unique_ptr<SyntheticInput> makeXTestSyntheticInput() {
    return std::make_unique<XTestSyntheticInput>();
}

}  // namespace kh
