/*
 * Carries a rewrite from the captured field to a confirmed write. capture fills a shared snapshot
 * from Accessibility attributes, or from a whole-field copy when no focused element or value can
 * be read. replace validates the snapshot, builds the full text the field should end up with, and
 * picks a writer from keyboardOnly and selectedScope; a writer returns its path name only after
 * the text read back equals that expected text. validate and the whole-field writer may swap the
 * snapshot's element, so later code must read s->element again. Ranges count UTF-16 units while
 * the strings are UTF-8.
 */
#include "assist/focused_text_service.h"

#include "base/debug_log.h"
#include "base/text_utf8.h"
#include "platform/key_codes.h"

namespace kh {

namespace {

constexpr std::uint16_t kKeyA = 0;
constexpr std::uint16_t kKeyZ = 6;
constexpr std::uint16_t kKeyRight = 124;
// Fields with these roles are captured even when they report nothing as settable, because the
// whole-field writer needs only key presses and a readable value.
constexpr const char* kTextRoles[] = {"AXTextArea", "AXTextField", "AXComboBox"};

// Byte offset of a UTF-16 offset; absent when it falls inside a character or past the end.
std::optional<std::size_t> byteOffset(std::string_view text, std::size_t units) {
    // Counts two units for characters from U+10000 up. In "a😀b" offset 1 gives byte 1 and offset 3
    // gives byte 5, while offset 2 makes counted jump from 1 to 3 and yields nothing. An offset
    // equal to the text's length is valid and gives its byte size.
    std::size_t i = 0, counted = 0;
    while (counted < units) {
        if (i >= text.size()) return std::nullopt;
        const char32_t c = utf8::decodeNext(text, i);
        counted += c >= 0x10000 ? 2 : 1;
    }
    if (counted != units) return std::nullopt;
    return i;
}

std::string str(const TextRange& r) {
    return std::to_string(r.location) + ":" + std::to_string(r.length);
}

bool sameRange(const TextRange& a, const TextRange& b) {
    return a.location == b.location && a.length == b.length;
}

// A frame missing on either side counts as a match, so a field that reports no rectangle can still
// be rebound in validate. Otherwise position may differ by 4 and size by 8: x 100 against 104
// matches, 100 against 105 does not.
bool equivalentFrame(const std::optional<ScreenRect>& a, const std::optional<ScreenRect>& b) {
    if (!a || !b) return true;
    const auto near = [](double x, double y, double d) { return x - y <= d && y - x <= d; };
    return near(a->x, b->x, 4) && near(a->y, b->y, 4) && near(a->width, b->width, 8) &&
           near(a->height, b->height, 8);
}

[[noreturn]] void fail(InputAssistantFailureKind kind) {
    throw InputAssistantFailure(kind);
}

}  // namespace

std::optional<std::string> utf16Slice(std::string_view text, TextRange range) {
    const auto from = byteOffset(text, range.location);
    const auto to = byteOffset(text, range.location + range.length);
    if (!from || !to) return std::nullopt;
    return std::string(text.substr(*from, *to - *from));
}

// Range {1, 2} of "abcd" with "X" gives "aXd"; a zero length inserts without removing anything.
std::optional<std::string> utf16Replace(std::string_view text, TextRange range,
                                        std::string_view replacement) {
    const auto from = byteOffset(text, range.location);
    const auto to = byteOffset(text, range.location + range.length);
    if (!from || !to) return std::nullopt;
    return std::string(text.substr(0, *from)) + std::string(replacement) + std::string(text.substr(*to));
}

std::string FocusedTextSnapshot::targetText() const {
    return utf16Slice(originalText, targetRange).value_or("");
}

// accessibility is dereferenced here, so it must not be null. ax_ and clock_ read deps_, which
// relies on deps_ being declared before them in the class.
FocusedTextService::FocusedTextService(Deps deps)
    : deps_(std::move(deps)),
      ax_(*deps_.accessibility),
      clock_(deps_.clock ? *deps_.clock : Clock::instance()) {}

bool FocusedTextService::terminal(std::string_view appId) const {
    return deps_.isTerminal && deps_.isTerminal(appId);
}

std::optional<FocusedTextService::Focus> FocusedTextService::focused() {
    const auto app = ax_.focusedApplication();
    if (!app) return std::nullopt;
    const auto element = ax_.focusedElement();
    if (!element) return std::nullopt;
    Focus f{*element, *app};
    if (f.element.pid == 0) f.element.pid = app->pid;
    return f;
}

void FocusedTextService::pressKey(std::uint16_t key, std::uint64_t modifiers) {
    if (deps_.keyboard.pressKey) deps_.keyboard.pressKey(key, modifiers);
}

QCoro::Task<bool> FocusedTextService::pasteKeys(const std::string& text) {
    if (!deps_.keyboard.paste) co_return false;
    const bool posted = co_await deps_.keyboard.paste(text);
    co_return posted;
}

QCoro::Task<FocusedTextSnapshotRef> FocusedTextService::capture(std::size_t maxCharacters) {
    if (!ax_.isTrusted()) fail(InputAssistantFailureKind::inaccessible);
    const auto f = focused();
    // A terminal is refused before its value is read. Without a focused element this test does not
    // apply, and captureUsingKeyboard repeats it.
    if (f && terminal(f->app.appId)) fail(InputAssistantFailureKind::inaccessible);
    if (!f) {
        auto s = co_await captureUsingKeyboard(maxCharacters);
        co_return s;
    }
    const AccessibleElement& e = f->element;
    // Must stay ahead of ax_.value, so that a password field's content is not read.
    if (e.subrole == "AXSecureTextField") fail(InputAssistantFailureKind::secure);
    const auto value = ax_.value(e);
    if (!value) {
        auto s = co_await captureUsingKeyboard(maxCharacters);
        co_return s;
    }
    const bool valueSettable = ax_.isValueSettable(e);
    const bool selectedSettable = ax_.isSelectedTextSettable(e);
    if (!valueSettable && !selectedSettable &&
        std::none_of(std::begin(kTextRoles), std::end(kTextRoles),
                     [&](const char* r) { return e.role == r; }))
        fail(InputAssistantFailureKind::inaccessible);
    if (utf8::trim(*value).empty()) fail(InputAssistantFailureKind::empty);
    // The limit counts graphemes, the ranges UTF-16 units: a single U+1F600 adds 1 to chars but 2
    // to length.
    const std::size_t chars = utf8::graphemeCount(*value);
    if (chars > maxCharacters) fail(InputAssistantFailureKind::tooLong);

    auto s = std::make_shared<FocusedTextSnapshot>();
    const std::size_t length = utf8::utf16Length(*value);
    const TextRange selection = ax_.selectedRange(e).value_or(TextRange{length, 0});
    s->element = e;
    s->pid = f->app.pid;
    s->bundleID = f->app.appId;
    s->role = e.role;
    s->subrole = e.subrole;
    s->originalText = *value;
    s->expectedSelectionRange = selection;
    // Only a non-empty selection inside the text becomes the target. In a 10-unit text {4, 3} is
    // rewritten alone, while {4, 0} or {8, 5} leads to the whole field, {0, 10};
    // expectedSelectionRange keeps the reported range either way.
    if (selection.length >= 1 && selection.location + selection.length <= length) {
        s->targetRange = selection;
        s->selectedScope = true;
    } else {
        s->targetRange = {0, length};
    }
    // validate compares this rectangle when the element has been recreated, and the coordinator
    // passes it on with its error message.
    s->anchorRect = ax_.frame(e);
    debugLog("[InputAssistant] capture bundle=" + s->bundleID + " role=" + s->role +
             " subrole=" + s->subrole + " chars=" + std::to_string(chars) + " selected=" +
             (s->selectedScope ? "true" : "false") + " valueSettable=" + (valueSettable ? "true" : "false") +
             " selectedTextSettable=" + (selectedSettable ? "true" : "false"));
    co_return s;
}

QCoro::Task<FocusedTextSnapshotRef> FocusedTextService::captureUsingKeyboard(std::size_t maxCharacters) {
    const auto app = ax_.focusedApplication();
    if (!app || !deps_.keyboardOnlyApps.count(app->appId) || terminal(app->appId) ||
        !deps_.keyboard.copyWholeField)
        fail(InputAssistantFailureKind::inaccessible);
    const auto text = co_await deps_.keyboard.copyWholeField(true);
    if (!text) fail(InputAssistantFailureKind::inaccessible);
    if (utf8::trim(*text).empty()) fail(InputAssistantFailureKind::empty);
    const std::size_t chars = utf8::graphemeCount(*text);
    if (chars > maxCharacters) fail(InputAssistantFailureKind::tooLong);
    debugLog("[InputAssistant] capture keyboard-only bundle=" + app->appId +
             " chars=" + std::to_string(chars));
    auto s = std::make_shared<FocusedTextSnapshot>();
    s->pid = app->pid;
    s->bundleID = app->appId;
    s->role = "AXKeyboardFallback";
    s->originalText = *text;
    const std::size_t length = utf8::utf16Length(*text);
    s->targetRange = {0, length};
    s->expectedSelectionRange = {length, 0};
    s->keyboardOnly = true;
    co_return s;
}

void FocusedTextService::validate(FocusedTextSnapshot& s) {
    // There is no element to compare here; replaceKeyboardOnly checks the text by copying it
    // again.
    if (s.keyboardOnly) {
        const auto app = ax_.focusedApplication();
        if (!app || app->pid != s.pid || app->appId != s.bundleID)
            fail(InputAssistantFailureKind::focusChanged);
        return;
    }
    const auto f = focused();
    if (!f || f->app.pid != s.pid || f->app.appId != s.bundleID) {
        const auto app = ax_.focusedApplication();
        debugLog("[InputAssistant] validate focusChanged reason=application expected=" + s.bundleID +
                 " actual=" + (app && !app->appId.empty() ? app->appId : std::string("-")));
        fail(InputAssistantFailureKind::focusChanged);
    }
    const AccessibleElement& e = f->element;
    if (e.role != s.role || e.subrole != s.subrole) {
        debugLog("[InputAssistant] validate focusChanged reason=role expected=" + s.role + "/" + s.subrole +
                 " actual=" + e.role + "/" + e.subrole);
        fail(InputAssistantFailureKind::focusChanged);
    }
    // The ranges are offsets into originalText, so an edit could make them cover other characters.
    // An unreadable value is treated as changed.
    const auto value = ax_.value(e);
    if (!value || *value != s.originalText) {
        debugLog("[InputAssistant] validate textChanged bundle=" + s.bundleID);
        fail(InputAssistantFailureKind::textChanged);
    }
    // An application may replace its element object while the field stays put. With role and text
    // already equal, a close frame is enough to adopt the new element, and later writes go to it.
    if (!ax_.sameElement(e, s.element)) {
        if (equivalentFrame(ax_.frame(e), s.anchorRect)) {
            s.element = e;
            debugLog("[InputAssistant] rebound recreated AX element bundle=" + s.bundleID +
                     " role=" + s.role);
        } else {
            debugLog("[InputAssistant] validate focusChanged reason=element-frame bundle=" + s.bundleID);
            fail(InputAssistantFailureKind::focusChanged);
        }
    }
    // A whole-field rewrite does not depend on the caret, so it may have moved. A selection that
    // cannot be read passes.
    if (s.selectedScope) {
        if (const auto sel = ax_.selectedRange(s.element);
            sel && !sameRange(*sel, s.expectedSelectionRange)) {
            debugLog("[InputAssistant] validate focusChanged reason=selection expected=" +
                     str(s.expectedSelectionRange) + " actual=" + str(*sel));
            fail(InputAssistantFailureKind::focusChanged);
        }
    }
}

// s and replacement are taken by value so that they outlive the suspensions. The expected text is
// built before anything is written, so a range that does not fit fails with the field untouched.
QCoro::Task<std::string> FocusedTextService::replace(FocusedTextSnapshotRef s, std::string replacement) {
    validate(*s);
    const auto result = utf16Replace(s->originalText, s->targetRange, replacement);
    if (!result) fail(InputAssistantFailureKind::replacementFailed);
    std::string path;
    if (s->keyboardOnly)
        path = co_await replaceKeyboardOnly(s, replacement, *result);
    else if (!s->selectedScope)
        path = co_await replaceWholeFieldUsingKeyboard(s, replacement, *result);
    else
        path = co_await replaceSelection(s, replacement, *result);
    co_return path;
}

void FocusedTextService::caretAfter(const FocusedTextSnapshot& s, const std::string& replacement) {
    ax_.setSelectedRange(s.element, {s.targetRange.location + utf8::utf16Length(replacement), 0});
}

QCoro::Task<std::string> FocusedTextService::replaceSelection(FocusedTextSnapshotRef s,
                                                              std::string replacement, std::string result) {
    // This copy serves the direct writes; the paste stage uses s->element, which validate may
    // rebind.
    const AccessibleElement e = s->element;
    // Stage A: the selected text.
    ax_.setSelectedRange(e, s->targetRange);
    // A successful call is not enough: the field is read back, and an unreadable value does not
    // equal result either, so the next stage runs.
    if (ax_.isSelectedTextSettable(e) && ax_.setSelectedText(e, replacement) && ax_.value(e) == result) {
        caretAfter(*s, replacement);
        co_return std::string("ax-selected-text");
    }
    // Stage B: the whole value.
    if (ax_.value(e) != s->originalText) ax_.setValue(e, s->originalText);
    if (ax_.setValue(e, result) && ax_.value(e) == result) {
        caretAfter(*s, replacement);
        co_return std::string("ax-value");
    }
    // Stage C: put the text back, then paste.
    ax_.setValue(e, s->originalText);
    // The restore did not take, so the application's own undo is tried once and given 150 ms.
    // Pasting into text that still differs would not produce result, hence the failure.
    if (ax_.value(e) != s->originalText) {
        pressKey(kKeyZ, KeyModifier::command);
        co_await sleepFor(clock_, kUndoWait);
        if (ax_.value(s->element) != s->originalText) fail(InputAssistantFailureKind::replacementFailed);
    }
    validate(*s);
    ax_.setSelectedRange(s->element, s->targetRange);
    const auto sel = ax_.selectedRange(s->element);
    // A paste replaces whatever is selected, so a different range would overwrite the wrong text.
    // An unreadable selection is let through.
    if (sel && !sameRange(*sel, s->targetRange)) fail(InputAssistantFailureKind::focusChanged);
    std::string path = co_await paste(s, replacement, result);
    co_return path;
}

QCoro::Task<std::string> FocusedTextService::paste(FocusedTextSnapshotRef s, std::string replacement,
                                                   std::string result) {
    if (!co_await pasteKeys(replacement)) fail(InputAssistantFailureKind::replacementFailed);
    const auto after = ax_.value(s->element);
    if (after == result) co_return std::string("keyboard-paste");
    // Nothing arrived, so no undo is sent: it would take back an earlier edit of the user.
    if (after == s->originalText) fail(InputAssistantFailureKind::replacementFailed);
    pressKey(kKeyZ, KeyModifier::command);
    co_await sleepFor(clock_, kPasteUndoWait);
    // after was read before the undo: readable but different text is a failed replacement, an
    // unreadable value leaves the outcome unknown.
    fail(after ? InputAssistantFailureKind::replacementFailed : InputAssistantFailureKind::unconfirmed);
}

QCoro::Task<std::string> FocusedTextService::replaceWholeFieldUsingKeyboard(FocusedTextSnapshotRef s,
                                                                            std::string replacement,
                                                                            std::string result) {
    pressKey(kKeyA, KeyModifier::command);
    co_await sleepFor(clock_, kSelectAllWait);
    auto f = focused();
    if (!f || f->app.pid != s->pid || f->app.appId != s->bundleID) {
        ax_.setSelectedRange(s->element, s->expectedSelectionRange);
        fail(InputAssistantFailureKind::focusChanged);
    }
    if (ax_.value(f->element) != s->originalText) {
        ax_.setSelectedRange(f->element, s->expectedSelectionRange);
        fail(InputAssistantFailureKind::textChanged);
    }
    // The check above compares only the application, so the focused element may be a new one
    // holding the same text.
    s->element = f->element;
    if (!co_await pasteKeys(replacement)) {
        ax_.setSelectedRange(s->element, s->expectedSelectionRange);
        fail(InputAssistantFailureKind::replacementFailed);
    }
    f = focused();
    // The paste keys went out: a moved focus leaves the result unknown, not cancelled.
    if (!f || f->app.pid != s->pid || f->app.appId != s->bundleID)
        fail(InputAssistantFailureKind::unconfirmed);
    const auto after = ax_.value(f->element);
    if (after == result) {
        s->element = f->element;
        co_return std::string("keyboard-paste");
    }
    // Unchanged text means there is no paste to undo; only the selection made by select-all has to
    // be put back.
    if (after == s->originalText) {
        ax_.setSelectedRange(f->element, s->expectedSelectionRange);
        fail(InputAssistantFailureKind::replacementFailed);
    }
    pressKey(kKeyZ, KeyModifier::command);
    co_await sleepFor(clock_, kPasteUndoWait);
    fail(after ? InputAssistantFailureKind::replacementFailed : InputAssistantFailureKind::unconfirmed);
}

QCoro::Task<std::string> FocusedTextService::replaceKeyboardOnly(FocusedTextSnapshotRef s,
                                                                 std::string replacement,
                                                                 std::string result) {
    validate(*s);
    // false leaves everything selected after the copy, so the paste below replaces the whole
    // field.
    const auto copied = co_await deps_.keyboard.copyWholeField(false);
    if (!copied) fail(InputAssistantFailureKind::inaccessible);
    if (*copied != s->originalText) {
        // The right arrow collapses that selection; otherwise the next key the user types would
        // replace the whole text.
        pressKey(kKeyRight, 0);
        fail(InputAssistantFailureKind::textChanged);
    }
    if (!co_await pasteKeys(replacement)) {
        pressKey(kKeyRight, 0);
        fail(InputAssistantFailureKind::replacementFailed);
    }
    try {
        // The paste keys are already out, so a changed application is reported as unconfirmed. No
        // undo is sent, since it would reach the other application.
        validate(*s);
    } catch (const InputAssistantFailure&) {
        fail(InputAssistantFailureKind::unconfirmed);
    }
    // With no element, copying again is the way to read the result back. A copy that fails counts
    // as a mismatch and is undone too.
    const auto check = co_await deps_.keyboard.copyWholeField(true);
    if (check == result) co_return std::string("keyboard-copy-paste");
    pressKey(kKeyZ, KeyModifier::command);
    fail(InputAssistantFailureKind::replacementFailed);
}

}  // namespace kh
