// Synthetic keyboard input on X11 through the XTEST extension. Key codes arrive in the stored
// numbering (see key_codes.h) and are translated to X keysyms here; Command becomes Control.
// Unicode text is typed by mapping each character's keysym onto a spare key code for a moment:
// the spare codes are used in rotation, so a code is remapped only long after its last press
// and a receiver that reads the keymap late still sees the right character.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/debug_log.h"
#include "platform/key_codes.h"
#include "platform/synthetic_input.h"

namespace kh {
namespace {

// XF86 media keysyms.
constexpr KeySym kAudioLowerVolume = 0x1008FF11, kAudioMute = 0x1008FF12, kAudioRaiseVolume = 0x1008FF13,
                 kAudioPlay = 0x1008FF14, kAudioPrev = 0x1008FF16, kAudioNext = 0x1008FF17;

// Stored key code -> X keysym: the shared key-code map, plus the modifier keys themselves
// (Command is Control here).
KeySym keysymFor(std::uint16_t code) {
    switch (code) {
        case 55:
        case 54:
        case 59:
        case 62:
            return XK_Control_L;
        case 56:
        case 60:
            return XK_Shift_L;
        case 58:
        case 61:
            return XK_Alt_L;
        default:
            break;
    }
    const auto sym = keysymForKeyCode(code);
    return sym ? KeySym(*sym) : NoSymbol;
}

// The keysym of one Unicode code point.
KeySym keysymForCodePoint(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    return 0x01000000 | cp;
}

std::u32string decodeUtf8(const std::string& s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += cp;
        i += len;
    }
    return out;
}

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
        findSpareKeyCodes();
    }

    ~XTestSyntheticInput() override {
        if (!display_) return;
        std::lock_guard lock(mutex_);
        // Give the borrowed key codes back.
        for (KeyCode code : spare_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display_, code, 2, none, 1);
        }
        XSync(display_, False);
        XCloseDisplay(display_);
    }

    bool available() const override { return display_ != nullptr; }

    bool typeText(const std::string& utf8) override {
        if (!display_) return false;
        std::lock_guard lock(mutex_);
        if (spare_.empty()) return false;
        for (char32_t cp : decodeUtf8(utf8))
            typeCodePoint(cp);
        XSync(display_, False);
        return true;
    }

    bool postKey(std::uint16_t keyCode, std::uint64_t modifiers) override {
        return postKeyEvent(keyCode, true, modifiers) && postKeyEvent(keyCode, false, modifiers);
    }

    bool postKeyEvent(std::uint16_t keyCode, bool down, std::uint64_t modifiers) override {
        if (!display_) return false;
        const KeySym sym = keysymFor(keyCode);
        if (sym == NoSymbol) return false;
        std::lock_guard lock(mutex_);
        return sendKeysym(sym, down, modifiers);
    }

    bool postMediaKey(MediaKey key) override {
        if (!display_) return false;
        KeySym sym = NoSymbol;
        switch (key) {
            case MediaKey::playPause:
                sym = kAudioPlay;
                break;
            case MediaKey::next:
                sym = kAudioNext;
                break;
            case MediaKey::previous:
                sym = kAudioPrev;
                break;
            case MediaKey::volumeUp:
                sym = kAudioRaiseVolume;
                break;
            case MediaKey::volumeDown:
                sym = kAudioLowerVolume;
                break;
            case MediaKey::mute:
                sym = kAudioMute;
                break;
        }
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
    void findSpareKeyCodes() {
        int minCode = 0, maxCode = 0, perCode = 0;
        XDisplayKeycodes(display_, &minCode, &maxCode);
        KeySym* syms =
            XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
        if (!syms) return;
        for (int code = maxCode; code >= minCode && spare_.size() < 64; --code) {
            bool empty = true;
            for (int k = 0; k < perCode; ++k)
                if (syms[(code - minCode) * perCode + k] != NoSymbol) empty = false;
            if (empty) spare_.push_back(static_cast<KeyCode>(code));
        }
        XFree(syms);
        if (spare_.empty())
            debugLog("[KeyboardSimulator] no spare key code on this keyboard; Unicode typing is off");
    }

    // A character already on the keyboard is typed with its own key (Shift for the second
    // level); any other borrows the next spare code. Before a spare code is reused the receiver
    // gets a moment to read the keymap it was pressed under.
    void typeCodePoint(char32_t cp) {
        const KeySym sym = keysymForCodePoint(cp);
        if (const KeyCode own = XKeysymToKeycode(display_, sym)) {
            const KeySym base = XkbKeycodeToKeysym(display_, own, 0, 0);
            const KeySym shifted = XkbKeycodeToKeysym(display_, own, 0, 1);
            if (base == sym || shifted == sym) {
                const KeyCode shift = base == sym ? 0 : XKeysymToKeycode(display_, XK_Shift_L);
                if (shift) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
                XTestFakeKeyEvent(display_, own, True, CurrentTime);
                XTestFakeKeyEvent(display_, own, False, CurrentTime);
                if (shift) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
                return;
            }
        }
        if (next_ > 0 && next_ % spare_.size() == 0) {
            XSync(display_, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        const KeyCode code = spare_[next_++ % spare_.size()];
        KeySym pair[2] = {sym, sym};
        XChangeKeyboardMapping(display_, code, 2, pair, 1);
        XSync(display_, False);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
    }

    // Presses or releases the keysym with the modifiers held; maps it onto a spare code when
    // the keyboard has no key for it.
    bool sendKeysym(KeySym sym, bool down, std::uint64_t modifiers) {
        KeyCode code = XKeysymToKeycode(display_, sym);
        if (code == 0) {
            if (spare_.empty()) return false;
            code = spare_[next_++ % spare_.size()];
            KeySym pair[2] = {sym, sym};
            XChangeKeyboardMapping(display_, code, 2, pair, 1);
            XSync(display_, False);
        }
        std::vector<KeyCode> mods;
        const auto addMod = [&](std::uint64_t mask, KeySym modSym) {
            if (!(modifiers & mask)) return;
            const KeyCode c = XKeysymToKeycode(display_, modSym);
            if (c != 0 && c != code && std::find(mods.begin(), mods.end(), c) == mods.end())
                mods.push_back(c);
        };
        addMod(0x100000, XK_Control_L);  // Command
        addMod(0x40000, XK_Control_L);   // Control
        addMod(0x20000, XK_Shift_L);
        addMod(0x80000, XK_Alt_L);  // Option
        if (down) {
            for (KeyCode m : mods)
                XTestFakeKeyEvent(display_, m, True, CurrentTime);
            XTestFakeKeyEvent(display_, code, True, CurrentTime);
        } else {
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
            for (auto it = mods.rbegin(); it != mods.rend(); ++it)
                XTestFakeKeyEvent(display_, *it, False, CurrentTime);
        }
        XSync(display_, False);
        return true;
    }

    Display* display_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<KeyCode> spare_;
    std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<SyntheticInput> makeSyntheticInput() {
    return std::make_unique<XTestSyntheticInput>();
}

}  // namespace kh
