/*
 * Delivers text, speech, prompts and control keys either to the selected session through the
 * injector or, in free mode, through the keyboard simulator. Each route call reads the mode from
 * the settings and, in exclusive mode, resolves the session and tries to inject. A missing session
 * or a denied write leads to a toast and usually to the keyboard, with an approval wait stopping
 * text there. Hooks run on the main thread, while injection, typing and the activation wait stay
 * on the caller's thread. Speech also feeds the learning object, and text and speech update the
 * hourly counters.
 */
#include "routing/input_router.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>

#include <thread>

#include "base/debug_log.h"
#include "base/settings.h"
#include "base/text_utf8.h"
#include "routing/keyboard_simulator.h"
#include "routing/pty_injector.h"

Q_LOGGING_CATEGORY(lcRouter, "com.brightmoor.KestreliaHost.InputRouter")

namespace kh {

namespace {

// The pointer lasts as long as its string. A temporary passed inside a log call survives until
// that call's full expression ends; do not store the result.
const char* c(const std::string& s) {
    return s.c_str();
}
long chars(const std::string& s) {
    return static_cast<long>(utf8::graphemeCount(s));
}
// The reasons after which the selection is dropped. FallbackToastCenter::toastFor marks the same
// two as terminal, so a change here needs the same change there.
bool clears(const FallbackReason& r) {
    return r.kind() == FallbackReason::Kind::sessionEnded ||
           r.kind() == FallbackReason::Kind::codexNotWrapped;
}
// Text denied for this reason must not reach the keyboard, as it could land in the prompt that is
// waiting; both denial fallbacks stop on it.
bool isApprovalWait(const FallbackReason& r) {
    return r.kind() == FallbackReason::Kind::waitingForApproval;
}

}  // namespace

InputRouter::InputRouter(KeyboardSimulator& keyboard, const PtyInjector& injector, SettingsStore& settings,
                         Environment env)
    : keyboard_(keyboard), injector_(injector), settings_(settings), env_(std::move(env)) {}

// Read from the settings on every call and never cached, so a changed selection applies to the
// next routed item. An item already under way keeps the mode it started with.
InputRoutingMode InputRouter::currentMode() const {
    return InputRoutingMode::fromStoredSelection(settings_.optionalString("exclusiveSelectedSessionId"));
}

// For log lines: shows the first eight code points of the stored id, or "<empty>" when it is unset
// or blank.
std::string InputRouter::modeSnapshot() const {
    const auto stored = settings_.optionalString("exclusiveSelectedSessionId");
    return "udSid=" +
           ((stored && !stored->empty()) ? utf8::firstCodePoints(*stored, 8) : std::string("<empty>"));
}

// Returns after `fn` has finished, which is what lets callers capture locals by reference and read
// results straight afterwards. A blocking queued call to the current thread would deadlock, hence
// the direct call on the main thread. From another thread, do not hold a lock that the main thread
// may need.
void InputRouter::runOnMain(const std::function<void()>& fn) {
    if (!QCoreApplication::instance() || QThread::currentThread() == qApp->thread())
        fn();
    else
        QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
}

// Speech from other sources is still delivered but not learned from. An unset setting counts as
// enabled.
bool InputRouter::learnsFrom(InputSource source) const {
    return (source == InputSource::bleButtonA || source == InputSource::hotkey) &&
           settings_.boolValue("recognitionBoostEnabled", true);
}

void InputRouter::countTotal() {
    if (env_.recordHourlyStat) env_.recordHourlyStat("injection_total_count");
}

// Records a failure when the keyboard is not trusted, since the text then depends on typing that
// is not expected to work. With a trusted keyboard nothing is recorded.
void InputRouter::countFailureUnlessTrusted() {
    if (!keyboard_.isTrusted() && env_.recordHourlyStat) env_.recordHourlyStat("injection_failure_count");
}

void InputRouter::showToast(const FallbackReason& reason) {
    runOnMain([&] {
        if (hooks_.toast) hooks_.toast(reason);
    });
}

// Gives an empty result both for an unknown id and when no resolver is installed; callers treat
// the two alike.
std::optional<HookSession> InputRouter::resolveSession(const std::string& sid) {
    std::optional<HookSession> session;
    runOnMain([&] {
        if (hooks_.sessionResolver) session = hooks_.sessionResolver(sid);
    });
    return session;
}

// Looks the session up again on the main thread instead of taking the caller's copy. Whatever the
// outcome, it then waits.
void InputRouter::activateTargetIfNeeded(const std::string& sid) {
    runOnMain([&] {
        if (hooks_.sessionResolver && hooks_.activator) {
            if (const auto session = hooks_.sessionResolver(sid))
                hooks_.activator(*session);
            else
                qCWarning(lcRouter, "activator: session %s not found in hook store",
                          c(utf8::firstCodePoints(sid, 8)));
        } else {
            qCWarning(lcRouter, "activator not configured; exclusive fallback will miss target");
        }
    });
    // Gives the target window time to come forward before keys are sent. The wait runs on the
    // calling thread and happens even when nothing was activated; env_.sleep replaces the real
    // sleep when set.
    if (env_.sleep)
        env_.sleep(kActivationWait);
    else
        std::this_thread::sleep_for(kActivationWait);
}

// Asks the guard right before typing and, on a refusal, logs and shows the toast itself, so
// callers simply return. Without a guard nothing is refused. Fallback paths have already shown a
// toast by then, so the toast hook can run twice for one text.
bool InputRouter::typingRefused(const char* kind) {
    std::optional<FallbackReason> reason;
    runOnMain([&] {
        if (hooks_.typingGuard) reason = hooks_.typingGuard();
    });
    if (!reason) return false;
    qCInfo(lcRouter, "%stext dropped reason=%s — an agent may be asking in its own prompt", kind,
           c(reason->logDescription()));
    debugLog("[Router] " + std::string(kind) + "text dropped reason=" + reason->logDescription());
    showToast(*reason);
    return true;
}

// Goes through the clipboard rather than key by key, and does nothing when the text is empty or
// the accessibility permission is not granted.
void InputRouter::pastePrompt(const std::string& text) {
    if (!text.empty() && keyboard_.ensureAccessibilityPermission("typePromptText"))
        keyboard_.typeTextViaClipboard(text);
}

// There is no default case: a new ControlKey needs an entry here, or its keyboard fallback
// silently does nothing.
void InputRouter::pressKey(ControlKey key) {
    switch (key) {
        case ControlKey::enter:
            keyboard_.pressEnter();
            break;
        case ControlKey::escape:
            keyboard_.pressEscape();
            break;
        case ControlKey::doubleEscape:
            keyboard_.pressEscape();
            keyboard_.pressEscape();
            break;
        case ControlKey::up:
            keyboard_.pressUpArrow();
            break;
        case ControlKey::down:
            keyboard_.pressDownArrow();
            break;
        case ControlKey::left:
            keyboard_.pressKeyCombo(123, 0);
            break;
        case ControlKey::right:
            keyboard_.pressKeyCombo(124, 0);
            break;
        case ControlKey::home:
            keyboard_.pressKeyCombo(115, 0);
            break;
        case ControlKey::end:
            keyboard_.pressKeyCombo(119, 0);
            break;
        case ControlKey::backspace:
            keyboard_.pressKeyCombo(51, 0);
            break;
        case ControlKey::shiftTab:
            keyboard_.pressKeyCombo(48, 0x20000);
            break;
    }
}

void InputRouter::route(const std::string& text, InputSource source) {
    if (text.empty()) return;
    const auto mode = currentMode();
    qCInfo(lcRouter, "route source=%s mode=%s chars=%ld %s", logName(source).data(), c(mode.logForm()),
           chars(text), c(modeSnapshot()));
    if (!mode.isExclusive()) {
        // A refused text returns before the counters, so in free mode it does not enter the total.
        // The exclusive paths count before they ask the guard.
        if (typingRefused("")) return;
        keyboard_.typeText(text);
        countTotal();
        countFailureUnlessTrusted();
        return;
    }
    injectOrFallback(text, *mode.exclusiveSessionId);
}

void InputRouter::routeAsrText(const std::string& text, const std::optional<std::string>& learningText,
                               InputSource source) {
    if (text.empty()) return;
    // What is learned may differ from what is typed; without a separate learning text both are the
    // same.
    const std::string learnText = learningText.value_or(text);
    const auto mode = currentMode();
    qCInfo(lcRouter, "routeASR source=%s mode=%s chars=%ld %s", logName(source).data(), c(mode.logForm()),
           chars(text), c(modeSnapshot()));
    if (!mode.isExclusive()) {
        if (typingRefused("asr ")) return;
        // Comes after the guard, so dropped speech is not learned. When no learning object is set
        // the call goes to noLearning_, which spares a null check.
        if (learnsFrom(source)) (learning_ ? learning_ : &noLearning_)->appendFreeSegment(learnText);
        keyboard_.typeText(text);
        countTotal();
        countFailureUnlessTrusted();
        return;
    }
    injectAsrOrFallback(text, learnText, *mode.exclusiveSessionId, source);
}

// Same choice of path as route(), but the free path pastes the text, and prompts touch neither the
// counters nor the learning.
void InputRouter::routePromptText(const std::string& text, InputSource source) {
    if (text.empty()) return;
    const auto mode = currentMode();
    qCInfo(lcRouter, "routePrompt source=%s mode=%s chars=%ld %s", logName(source).data(), c(mode.logForm()),
           chars(text), c(modeSnapshot()));
    if (!mode.isExclusive()) {
        if (typingRefused("prompt ")) return;
        pastePrompt(text);
        return;
    }
    injectPromptOrFallback(text, *mode.exclusiveSessionId);
}

void InputRouter::routeControl(ControlKey key, InputSource source) {
    const auto mode = currentMode();
    qCInfo(lcRouter, "routeControl key=%s source=%s mode=%s %s", logName(key).data(), logName(source).data(),
           c(mode.logForm()), c(modeSnapshot()));
    // Keys do not pass through typingRefused(): in free mode they are pressed without asking the
    // guard.
    if (!mode.isExclusive()) {
        pressKey(key);
        return;
    }
    injectControlOrFallback(key, *mode.exclusiveSessionId);
}

void InputRouter::injectOrFallback(const std::string& text, const std::string& sid) {
    const auto session = resolveSession(sid);
    if (!session) {
        // Plain text is never learned from; the last argument only fills the parameter.
        typeForMissingSession("", text, sid, false, text);
        return;
    }
    const auto outcome = injector_.inject(text, *session);
    finishTextWrite("", outcome, text, sid, false, text);
}

// Used when the selected id resolves to no session. The text is counted first, so it is in the
// total even if the guard then drops it. Learning follows the guard, and activation comes before
// typing so that the keys can reach the right window. The selection is kept.
void InputRouter::typeForMissingSession(const char* kind, const std::string& text, const std::string& sid,
                                        bool learn, const std::string& learningText) {
    qCWarning(lcRouter, "%sexclusive sid=%s not in store — fallback free+JIT", kind,
              c(utf8::firstCodePoints(sid, 8)));
    countTotal();
    countFailureUnlessTrusted();
    showToast(FallbackReason::Kind::sessionInvalid);
    if (typingRefused(kind)) return;
    if (learn) (learning_ ? learning_ : &noLearning_)->appendFreeSegment(learningText);
    activateTargetIfNeeded(sid);
    keyboard_.typeText(text);
}

// The end of a text or speech write: counted when delivered; otherwise logged, counted as a failure
// and handed to the free fallback.
void InputRouter::finishTextWrite(const char* kind, const InjectOutcome& outcome, const std::string& text,
                                  const std::string& sid, bool learn, const std::string& learningText) {
    if (outcome.isDelivered()) {
        qCInfo(lcRouter, "%sexclusive inject ok sid=%s chars=%ld", kind, c(utf8::firstCodePoints(sid, 8)),
               chars(text));
        debugLog("[Router] " + std::string(kind) + "exclusive inject ok sid=" +
                 utf8::firstCodePoints(sid, 8) + " chars=" + std::to_string(chars(text)));
        countTotal();
        return;
    }
    // Read without a check: an outcome that is not delivered must carry a reason.
    const FallbackReason& reason = *outcome.reason;
    const bool clear = clears(reason);
    qCWarning(lcRouter, "%sexclusive inject denied sid=%s reason=%s — fallback free+JIT", kind,
              c(utf8::firstCodePoints(sid, 8)), c(reason.logDescription()));
    debugLog("[Router] " + std::string(kind) +
             "exclusive inject denied sid=" + utf8::firstCodePoints(sid, 8) +
             " reason=" + reason.logDescription() + " clear=" + (clear ? "true" : "false"));
    countTotal();
    // An approval wait is a failure even with a trusted keyboard, because the text is dropped. For
    // example, with a trusted keyboard waitingForApproval adds 1 to the total and 1 to the
    // failures, while sessionEnded adds 1 to the total alone, as the keyboard takes over.
    if (isApprovalWait(reason) && env_.recordHourlyStat)
        env_.recordHourlyStat("injection_failure_count");
    else
        countFailureUnlessTrusted();
    fallbackToFree(text, sid, reason, clear, learn, learningText);
}

void InputRouter::fallbackToFree(const std::string& text, const std::string& sid,
                                 const FallbackReason& reason, bool clear, bool learn,
                                 const std::string& learningText) {
    // Toast and clearing share one trip to the main thread and come before the approval check, so
    // the user is told even when the text is dropped.
    runOnMain([&] {
        if (hooks_.toast) hooks_.toast(reason);
        if (clear && hooks_.clearSelection) hooks_.clearSelection();
    });
    if (isApprovalWait(reason)) {
        qCInfo(lcRouter, "deny reason=%s — text dropped, no free fallback", c(reason.logDescription()));
        return;
    }
    if (typingRefused("fallback ")) return;
    if (learn) (learning_ ? learning_ : &noLearning_)->appendFreeSegment(learningText);
    // After a terminal reason the target is gone, so there is nothing to bring forward or wait
    // for; the text goes to whatever has the focus.
    if (!clear) activateTargetIfNeeded(sid);
    // The text was meant for a terminal: typed there it must not act as keys either.
    keyboard_.typeText(terminalSafeText(utf8::sanitize(text)));
}

// For learning sources the order is prepare, write, then record. The learner gets the segment as
// session text only after delivery, together with the span id from the write. A denied write
// discards the session's learning state, and the text may be recorded later as a free segment by
// fallbackToFree().
void InputRouter::injectAsrOrFallback(const std::string& text, const std::string& learningText,
                                      const std::string& sid, InputSource source) {
    const bool learn = learnsFrom(source);
    RoutingLearning& learner = learning_ ? *learning_ : noLearning_;
    const auto session = resolveSession(sid);
    if (!session) {
        typeForMissingSession("asr ", text, sid, learn, learningText);
        return;
    }
    // Just an initial value; both branches below overwrite it.
    InjectOutcome outcome = InjectOutcome::denied(FallbackReason::Kind::sessionInvalid);
    if (learn) {
        learner.prepareForSession(*session, sid);
        outcome = injector_.injectAsrSpan(text, *session);
        if (outcome.isDelivered())
            learner.appendSessionSegment(learningText, *session, sid, outcome.spanId);
        else
            learner.discardSession(sid);
    } else {
        // Sources that are not learned from use the plain write and leave the learner's state for
        // this session untouched.
        outcome = injector_.inject(text, *session);
    }
    finishTextWrite("asr ", outcome, text, sid, learn, learningText);
}

// Follows the same steps as the text path, but pastes in the fallback and records no statistics,
// which is why it does not share finishTextWrite().
void InputRouter::injectPromptOrFallback(const std::string& text, const std::string& sid) {
    const auto session = resolveSession(sid);
    if (!session) {
        qCWarning(lcRouter, "prompt exclusive sid=%s not in store — fallback paste+JIT",
                  c(utf8::firstCodePoints(sid, 8)));
        showToast(FallbackReason::Kind::sessionInvalid);
        if (typingRefused("prompt ")) return;
        activateTargetIfNeeded(sid);
        pastePrompt(text);
        return;
    }
    const auto outcome = injector_.inject(text, *session);
    if (outcome.isDelivered()) {
        qCInfo(lcRouter, "prompt exclusive inject ok sid=%s chars=%ld", c(utf8::firstCodePoints(sid, 8)),
               chars(text));
        debugLog("[Router] prompt exclusive inject ok sid=" + utf8::firstCodePoints(sid, 8) +
                 " chars=" + std::to_string(chars(text)));
        return;
    }
    const FallbackReason& reason = *outcome.reason;
    const bool clear = clears(reason);
    qCWarning(lcRouter, "prompt exclusive inject denied sid=%s reason=%s — fallback paste+JIT",
              c(utf8::firstCodePoints(sid, 8)), c(reason.logDescription()));
    debugLog("[Router] prompt exclusive inject denied sid=" + utf8::firstCodePoints(sid, 8) +
             " reason=" + reason.logDescription() + " clear=" + (clear ? "true" : "false"));
    runOnMain([&] {
        if (hooks_.toast) hooks_.toast(reason);
        if (clear && hooks_.clearSelection) hooks_.clearSelection();
    });
    if (isApprovalWait(reason)) {
        qCInfo(lcRouter, "prompt deny reason=%s — text dropped, no free fallback",
               c(reason.logDescription()));
        return;
    }
    // Asked after the toast and any clearing: a refusal here stops the paste but does not bring
    // the selection back.
    if (typingRefused("prompt ")) return;
    if (!clear) activateTargetIfNeeded(sid);
    pastePrompt(text);
}

void InputRouter::injectControlOrFallback(ControlKey key, const std::string& sid) {
    const auto session = resolveSession(sid);
    const std::string name(logName(key));
    if (!session) {
        qCWarning(lcRouter, "control sid=%s not in store — keyboard fallback",
                  c(utf8::firstCodePoints(sid, 8)));
        showToast(FallbackReason::Kind::sessionInvalid);
        // Pressed without activating a window first, so the key goes to whatever has the focus.
        pressKey(key);
        return;
    }
    // Enter is first offered to the learning object. When that returns true it has already
    // submitted, and going on would send a second Enter. On false, or for other keys, the normal
    // injection follows.
    if (key == ControlKey::enter && learning_ && learning_->submitRevisionAndEnter(*session, sid)) {
        qCInfo(lcRouter, "control transcript submit ok sid=%s key=%s", c(utf8::firstCodePoints(sid, 8)),
               c(name));
        debugLog("[Router] control transcript submit ok sid=" + utf8::firstCodePoints(sid, 8) + " key=enter");
        return;
    }
    const auto outcome = injector_.injectControl(payload(key), *session, name);
    if (outcome.isDelivered()) {
        qCInfo(lcRouter, "control inject ok sid=%s key=%s", c(utf8::firstCodePoints(sid, 8)), c(name));
        debugLog("[Router] control inject ok sid=" + utf8::firstCodePoints(sid, 8) + " key=" + name);
        return;
    }
    const FallbackReason& reason = *outcome.reason;
    const bool clear = clears(reason);
    qCWarning(lcRouter, "control inject denied sid=%s key=%s reason=%s — keyboard fallback",
              c(utf8::firstCodePoints(sid, 8)), c(name), c(reason.logDescription()));
    debugLog("[Router] control inject denied sid=" + utf8::firstCodePoints(sid, 8) + " key=" + name +
             " reason=" + reason.logDescription() + " clear=" + (clear ? "true" : "false"));
    runOnMain([&] {
        if (hooks_.toast) hooks_.toast(reason);
        if (clear && hooks_.clearSelection) hooks_.clearSelection();
    });
    // Unlike text, a denied key is pressed for every reason, approval waits included, with no
    // guard and no activation.
    pressKey(key);
}

}  // namespace kh
