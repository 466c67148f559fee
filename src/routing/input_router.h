#pragma once
// The one place that decides where a finished text, a prompt or a control key goes: typed into
// the frontmost application (free mode) or written into the selected agent session's terminal
// (exclusive mode, the setting "exclusiveSelectedSessionId" non-empty). A refused write shows a
// toast and falls back to typing, pasting or a key press, or drops the text during a tool
// approval wait. The application installs the hooks once at start-up; they run on the main
// thread only. Entries are meant for the main thread; a call from another thread blocks it
// while the hooks run there.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "agents/hooks/hook_session.h"
#include "routing/routing_types.h"

namespace kh {

class KeyboardSimulator;
class PtyInjector;
struct InjectOutcome;
class SettingsStore;

// The recognition-learning steps taken around routed speech; does nothing until a learner is set.
class RoutingLearning {
public:
    virtual ~RoutingLearning() = default;
    virtual void appendFreeSegment(const std::string& /*learningText*/) {}
    virtual void prepareForSession(const HookSession& /*session*/, const std::string& /*sid*/) {}
    virtual void appendSessionSegment(const std::string& /*learningText*/, const HookSession& /*session*/,
                                      const std::string& /*sid*/,
                                      const std::optional<std::string>& /*spanId*/) {}
    virtual void discardSession(const std::string& /*sid*/) {}
    // Submits a tracked terminal revision with Enter; true when it wrote the Enter itself.
    virtual bool submitRevisionAndEnter(const HookSession& /*session*/, const std::string& /*sid*/) {
        return false;
    }
};

class InputRouter {
public:
    struct Hooks {
        std::function<std::optional<HookSession>(const std::string& sessionId)> sessionResolver;
        std::function<std::optional<HookSession>()> activeSessionResolver;  // read by the voice input
        std::function<void(const HookSession&)> activator;
        std::function<void()> clearSelection;
        std::function<void(const FallbackReason&)> toast;
        // Asked before text is typed or pasted into the frontmost application (free mode and
        // every free fallback): a reason refuses it, and the text is dropped with that toast. An
        // agent asking in its own terminal prompt takes single keys as its answer.
        std::function<std::optional<FallbackReason>()> typingGuard;
    };
    struct Environment {
        // Adds one to an hourly counter ("injection_total_count", "injection_failure_count").
        std::function<void(const std::string& key)> recordHourlyStat;
        // The wait after activation (0.15 s); tests record it instead.
        std::function<void(std::chrono::milliseconds)> sleep;
    };

    InputRouter(KeyboardSimulator& keyboard, const PtyInjector& injector, SettingsStore& settings,
                Environment env = {});

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    const Hooks& hooks() const { return hooks_; }
    void setLearning(RoutingLearning* learning) { learning_ = learning; }

    // Read afresh on every call: a non-empty stored selection is exclusive mode.
    InputRoutingMode currentMode() const;

    void route(const std::string& text, InputSource source);
    void routeAsrText(const std::string& text, const std::optional<std::string>& learningText,
                      InputSource source);
    void routePromptText(const std::string& text, InputSource source);
    void routeControl(ControlKey key, InputSource source);

    static constexpr std::chrono::milliseconds kActivationWait{150};

private:
    void injectOrFallback(const std::string& text, const std::string& sid);
    void injectAsrOrFallback(const std::string& text, const std::string& learningText, const std::string& sid,
                             InputSource source);
    void injectPromptOrFallback(const std::string& text, const std::string& sid);
    void injectControlOrFallback(ControlKey key, const std::string& sid);
    void typeForMissingSession(const char* kind, const std::string& text, const std::string& sid, bool learn,
                               const std::string& learningText);
    void finishTextWrite(const char* kind, const InjectOutcome& outcome, const std::string& text,
                         const std::string& sid, bool learn, const std::string& learningText);
    void fallbackToFree(const std::string& text, const std::string& sid, const FallbackReason& reason,
                        bool clear, bool learn, const std::string& learningText);
    void pastePrompt(const std::string& text);
    void pressKey(ControlKey key);
    std::optional<HookSession> resolveSession(const std::string& sid);
    void activateTargetIfNeeded(const std::string& sid);
    void showToast(const FallbackReason& reason);
    // True (after the toast) when the typing guard refuses typing into the frontmost application now.
    bool typingRefused(const char* kind);
    void countTotal();
    void countFailureUnlessTrusted();
    bool learnsFrom(InputSource source) const;
    std::string modeSnapshot() const;
    void runOnMain(const std::function<void()>& fn);

    KeyboardSimulator& keyboard_;
    const PtyInjector& injector_;
    SettingsStore& settings_;
    Environment env_;
    Hooks hooks_;
    RoutingLearning* learning_ = nullptr;
    RoutingLearning noLearning_;
};

}  // namespace kh
