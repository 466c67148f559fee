/*
 * Adapts the callback-style KeyboardSimulator to functions that return coroutine tasks. Paste and
 * copy suspend until the simulator reports, then return its answer; key presses are passed
 * straight on.
 */
#include "assist/focused_text_keyboard.h"

#include <coroutine>

#include "routing/keyboard_simulator.h"

namespace kh {

namespace {

// Awaits an operation that reports once through a callback on the main thread.
template <typename T>
struct CallbackAwaiter {
    std::function<void(std::function<void(T)>)> start;
    // Shared with the callback, so the value has a place to live independent of the awaiter.
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        auto r = result;
        // The callback has to run exactly once: without it the coroutine stays suspended, and a
        // second call would resume a handle that has moved on.
        start([r, h](T value) mutable {
            *r = std::move(value);
            h.resume();
        });
    }
    T await_resume() { return std::move(**result); }
};

}  // namespace

FocusedTextKeyboard focusedTextKeyboard(KeyboardSimulator& keyboard) {
    // The returned functions keep this bare pointer, so the simulator must outlive them.
    KeyboardSimulator* k = &keyboard;
    FocusedTextKeyboard paths;
    paths.paste = [k](std::string text) -> QCoro::Task<bool> {
        CallbackAwaiter<bool> wait{[k, text](std::function<void(bool)> done) {
            k->pasteReplacingCurrentSelection(text, std::move(done));
        }};
        const bool posted = co_await wait;
        co_return posted;
    };
    paths.copyWholeField = [k](bool collapse) -> QCoro::Task<std::optional<std::string>> {
        CallbackAwaiter<std::optional<std::string>> wait{
            [k, collapse](std::function<void(std::optional<std::string>)> done) {
                k->copyWholeCurrentField(collapse, std::move(done));
            }};
        std::optional<std::string> text = co_await wait;
        co_return text;
    };
    paths.pressKey = [k](std::uint16_t key, std::uint64_t modifiers) { k->pressKeyCombo(key, modifiers); };
    return paths;
}

}  // namespace kh
