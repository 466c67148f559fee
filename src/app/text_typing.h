#pragma once
// The objects that type a text or write it into a terminal: the credential store with the Wayland
// keyboard grant kept in it, the session's typing adapter, the clipboard, the keyboard simulator,
// the PTY injector and the input router over them. Made together by the start-up wiring, which
// then gives the router its session hooks.

#include "platform/clipboard.h"
#include "platform/synthetic_input.h"

#include <functional>
#include <memory>
#include <string>

namespace kh {

class CredentialStore;
class FallbackToastCenter;
class InputRouter;
class KeyboardSimulator;
class Notifier;
class PtyInjector;
class RemoteDesktopGrant;
class SettingsStore;
class WindowFocus;

struct TextTypingDeps {
    SettingsStore* settings = nullptr;  // required
    // The session's typing adapter and clipboard when empty.
    std::function<std::unique_ptr<SyntheticInput>()> makeSyntheticInput;
    std::function<std::unique_ptr<Clipboard>()> makeClipboard;
    // Where a text left on the clipboard instead of typed is told: a toast over the window and a
    // notification, since the window is usually hidden while the person dictates. Either may be
    // empty or answer null.
    std::function<FallbackToastCenter*()> toasts;
    std::function<Notifier*()> notifier;
    std::function<void(const std::string& key)> recordHourlyStat;  // the router's hourly counters
    // Which window the window manager calls active (on Xwayland too, where Qt may still count one
    // of ours focused while GNOME's overview has the keyboard); may be empty or answer null.
    std::function<WindowFocus*()> windowFocus;
};

struct TextTyping {
    TextTyping();
    ~TextTyping();
    // Ends the texts still being typed while those it tells where a text went are all there, and
    // tells nothing afterwards: the application's first step when it quits.
    void finish();
    std::shared_ptr<bool> tells = std::make_shared<bool>(true);  // read and cleared on the main thread
    std::unique_ptr<CredentialStore> credentials;
    std::unique_ptr<RemoteDesktopGrant> remoteDesktopGrant;  // before the typing adapter that uses it
    std::unique_ptr<SyntheticInput> input;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<KeyboardSimulator> keyboard;
    std::unique_ptr<PtyInjector> injector;
    std::unique_ptr<InputRouter> router;
};

std::unique_ptr<TextTyping> makeTextTyping(TextTypingDeps deps);

}  // namespace kh
