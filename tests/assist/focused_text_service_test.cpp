/*
 * Runs the focused-text service against a scripted accessibility field and scripted keys, with no
 * real desktop. The tests set up the field in `ax`, capture a snapshot, often change the field
 * behind the service's back, then ask for a replacement and check the route it reports and the
 * text left in the field. In the fixture, paste and select-all act on the same `ax` state as
 * accessibility writes, so one field value judges both routes. Positions count UTF-16 units
 * although the strings are UTF-8. Capture has to come before replacement, because the snapshot is
 * what the field is compared with.
 */
#include "assist/focused_text_service.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_accessibility.h"
#include "support/run_task.h"

namespace kh {
namespace {

using Kind = InputAssistantFailureKind;

// An outcome without an error gives an empty optional, so a test can treat "no failure" as one
// more value to compare.
std::optional<Kind> failureOf(const std::exception_ptr& e) {
    return test::readErrorAs<InputAssistantFailure>(e,
                                                    [](const InputAssistantFailure& f) { return f.kind(); });
}

class FocusedTextTest : public ::testing::Test {
protected:
    FakeAccessibility ax;
    std::unique_ptr<Clock> clock = makeSystemClock();  // the select-all and undo waits really wait
    std::vector<std::string> keys;
    std::vector<std::string> pasted;
    std::function<void(const std::string&)> onPaste;  // what a paste does to the field
    std::unique_ptr<FocusedTextService> service;

    void SetUp() override {
        // CaptureRefusals calls this again between its cases, so state that a case changes has to
        // be put back here.
        ax = FakeAccessibility{};
        keys.clear();
        pasted.clear();
        ax.app = FocusedApplication{42, "org.example.Editor", "Editor"};
        ax.element = AccessibleElement{7, 42, "AXTextArea", "", ":1.5/org/a11y/7"};
        ax.fieldValue = "Hello wide world";
        // Replaces the selected range but leaves the selection as it was: with {6, 4} and "WIDE"
        // the field becomes "Hello WIDE world".
        onPaste = [this](const std::string& text) {
            ax.fieldValue = utf16Replace(*ax.fieldValue, ax.selection, text);
        };
        FocusedTextService::Deps d;
        d.accessibility = &ax;
        d.clock = clock.get();
        d.isTerminal = [](std::string_view id) { return id == "org.gnome.Terminal"; };
        // The coroutine reads `this` from the closure, not from its own frame, so the closure must
        // live until the task ends.
        d.keyboard.paste = [this](std::string text) -> QCoro::Task<bool> {
            pasted.push_back(text);
            if (onPaste) onPaste(text);
            co_return true;
        };
        d.keyboard.pressKey = [this](std::uint16_t key, std::uint64_t) {
            keys.push_back(std::to_string(key));
            // Key 0 acts as select-all, whatever the modifiers. Without the wider selection, a
            // whole-field paste would only insert at the caret.
            if (key == 0 && ax.fieldValue) ax.selection = {0, utf8Length16(*ax.fieldValue)};
        };
        service = std::make_unique<FocusedTextService>(std::move(d));
    }
    // Judges each character by its lead byte, so the input must be well-formed UTF-8. A four-byte
    // character counts as two units, a surrogate pair: "a😀b" is 6 bytes and gives 1 + 2 + 1 = 4.
    static std::size_t utf8Length16(const std::string& s) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < s.size();) {
            const unsigned char c = s[i];
            const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            n += len == 4 ? 2 : 1;
            i += len;
        }
        return n;
    }
    FocusedTextSnapshotRef capture(std::size_t max = 8000) {
        auto o = test::run(service->capture(max));
        // This failure does not stop the test: the caller gets a null snapshot and must not
        // dereference it. voiceEmpty only fills the message when the error is of another type.
        if (o.error)
            ADD_FAILURE() << "capture failed: "
                          << static_cast<int>(failureOf(o.error).value_or(Kind::voiceEmpty));
        return o.value.value_or(nullptr);
    }
    std::optional<Kind> captureFailure(std::size_t max = 8000) {
        return failureOf(test::run(service->capture(max)).error);
    }
    test::Outcome<std::string> replace(FocusedTextSnapshotRef s, std::string text) {
        return test::run(service->replace(std::move(s), std::move(text)));
    }
};

TEST_F(FocusedTextTest, SelectionIsReplacedInPlaceWithTheCaretAfterIt) {
    ax.fieldValue = "a😀b wide world";  // an emoji before the selection: UTF-16 offsets
    // In units, a is 0, the emoji 1 and 2, b 3 and the space 4, so "wide" starts at 5; in bytes it
    // would be 7. The caret then belongs at 5 + 6 = 11.
    ax.selection = {5, 4};             // "wide"
    auto s = capture();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->selectedScope);
    EXPECT_EQ(s->targetText(), "wide");
    const auto r = replace(s, "narrow");
    EXPECT_EQ(r.value, "ax-selected-text");
    EXPECT_EQ(ax.fieldValue, "a😀b narrow world");
    EXPECT_EQ(ax.selection.location, 11u);
    EXPECT_EQ(ax.selection.length, 0u);
    EXPECT_TRUE(pasted.empty());
}

TEST_F(FocusedTextTest, ValueWriteWhenSelectedTextCannotBeSet) {
    // Takes away the first route, so the whole value is written instead. The caret must still end
    // up after the new word, at 6 + 4 = 10.
    ax.selectedTextSettable = false;
    ax.selection = {6, 4};
    auto s = capture();
    EXPECT_EQ(replace(s, "WIDE").value, "ax-value");
    EXPECT_EQ(ax.fieldValue, "Hello WIDE world");
    EXPECT_EQ(ax.selection.location, 10u);
}

TEST_F(FocusedTextTest, PasteWhenNoAccessibilityWriteWorks) {
    ax.selectedTextSettable = false;
    ax.writable = false;
    ax.selection = {6, 4};
    auto s = capture();
    EXPECT_EQ(replace(s, "WIDE").value, "keyboard-paste");
    EXPECT_EQ(ax.fieldValue, "Hello WIDE world");
}

TEST_F(FocusedTextTest, WholeFieldGoesThroughSelectAllAndPaste) {
    ax.selection = {3, 0};  // a caret: whole-field scope
    auto s = capture();
    EXPECT_FALSE(s->selectedScope);
    EXPECT_EQ(s->targetText(), "Hello wide world");
    EXPECT_EQ(replace(s, "Bye").value, "keyboard-paste");
    EXPECT_EQ(ax.fieldValue, "Bye");
    // Exactly one key press: select-all widens the caret to {0, 16}, and the paste then replaces
    // all 16 units.
    EXPECT_EQ(keys, (std::vector<std::string>{"0"}));
    EXPECT_EQ(ax.writes, 0);  // never written through Accessibility
}

TEST_F(FocusedTextTest, CaptureRefusals) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::size_t max;
        Kind expected;
    };
    const Case cases[] = {
        {"untrusted", [&] { ax.trusted = false; }, 8000, Kind::inaccessible},
        {"password", [&] { ax.element->subrole = "AXSecureTextField"; }, 8000, Kind::secure},
        {"blank", [&] { ax.fieldValue = "  \n\t "; }, 8000, Kind::empty},
        {"too long", [&] { ax.fieldValue = std::string(11, 'x'); }, 10, Kind::tooLong},
        {"read-only label",
         [&] {
             // Both settable flags are off and the role is not a text area. The last check of this
             // test turns off only the value flag and is captured.
             ax.valueSettable = false;
             ax.selectedTextSettable = false;
             ax.element->role = "label";
         },
         8000, Kind::inaccessible},
        {"terminal", [&] { ax.app->appId = "org.gnome.Terminal"; }, 8000, Kind::inaccessible},
        {"no field, no keyboard path", [&] { ax.element.reset(); }, 8000, Kind::inaccessible},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setUp();
        EXPECT_EQ(captureFailure(c.max), c.expected);
    }
    SetUp();
    // The pair to the "too long" case: with a limit of 10, 11 characters are refused and 10 are
    // accepted.
    ax.fieldValue = std::string(10, 'x');
    EXPECT_FALSE(captureFailure(10));  // exactly the limit passes
    ax.valueSettable = false;          // a text area with a settable selection is captured
    EXPECT_FALSE(captureFailure());
}

TEST_F(FocusedTextTest, ValidationAfterCapture) {
    ax.selection = {6, 4};
    // The user typed in between: the field is left alone.
    auto s = capture();
    // The selection still covers "wide", so only comparing the whole text reveals this change.
    ax.fieldValue = "Hello wide world!";
    EXPECT_EQ(failureOf(replace(s, "x").error), Kind::textChanged);
    EXPECT_EQ(ax.fieldValue, "Hello wide world!");

    // Recreated at the same place: rebound, and the write goes to the new element.
    ax.fieldValue = "Hello wide world";
    s = capture();
    ax.recreate();
    ax.fieldFrame->x += 3;
    EXPECT_EQ(replace(s, "WIDE").value, "ax-selected-text");
    // The snapshot is shared, and replacing updates its element to the new handle. A shift of 3 in
    // x still counted as the same place; below, 50 in y does not.
    EXPECT_EQ(s->element.handle, ax.element->handle);

    // Recreated somewhere else: focus changed.
    ax.fieldValue = "Hello wide world";
    // The write above left a caret after "WIDE", so the selection has to be made again before the
    // capture.
    ax.selection = {6, 4};
    s = capture();
    ax.recreate();
    ax.fieldFrame->y += 50;
    EXPECT_EQ(failureOf(replace(s, "x").error), Kind::focusChanged);

    // Another application in front.
    ax.fieldFrame->y -= 50;
    s = capture();
    ax.app->pid = 43;
    EXPECT_EQ(failureOf(replace(s, "x").error), Kind::focusChanged);
    ax.app->pid = 42;

    // A changed selection matters only in selection scope; an unreadable one passes.
    s = capture();
    // The text is unchanged, so the refusal comes from the selection alone and is reported as
    // focusChanged, not textChanged.
    ax.selection = {0, 2};
    EXPECT_EQ(failureOf(replace(s, "x").error), Kind::focusChanged);
    ax.selection = {6, 4};
    s = capture();
    ax.selectionReadable = false;
    EXPECT_NO_THROW(service->validate(*s));
}

TEST_F(FocusedTextTest, APasteThatLosesTheFieldIsReportedAsUnconfirmed) {
    // An empty selection means whole-field scope, which leads to the paste route that this test
    // needs.
    ax.selection = {0, 0};
    auto s = capture();
    // The paste itself reports success, but the field can no longer be read back. The text may
    // already have changed, hence unconfirmed and not focusChanged.
    onPaste = [this](const std::string&) { ax.element.reset(); };  // focus moves during the paste
    EXPECT_EQ(failureOf(replace(s, "x").error), Kind::unconfirmed);
}

TEST_F(FocusedTextTest, KeyboardOnlyApplications) {
    FocusedTextService::Deps d;
    d.accessibility = &ax;
    d.clock = clock.get();
    d.keyboardOnlyApps = {"org.example.Chat"};
    // Stands for the application's text, out of reach of `ax`. The closures hold it by reference,
    // so it is declared before the service that keeps them.
    std::string field = "draft text";
    d.keyboard.copyWholeField = [&](bool) -> QCoro::Task<std::optional<std::string>> {
        std::optional<std::string> copy = field;
        co_return copy;
    };
    d.keyboard.paste = [&](std::string text) -> QCoro::Task<bool> {
        field = text;
        co_return true;
    };
    FocusedTextService keyboardOnly(std::move(d));
    ax.element.reset();
    ax.app->appId = "org.example.Chat";
    auto s = test::run(keyboardOnly.capture(8000)).value.value();
    EXPECT_TRUE(s->keyboardOnly);
    EXPECT_EQ(s->originalText, "draft text");
    EXPECT_EQ(test::run(keyboardOnly.replace(s, "final text")).value, "keyboard-copy-paste");
    EXPECT_EQ(field, "final text");
    // Only the application id differs from the capture that worked, so the list of keyboard-only
    // applications decides.
    ax.app->appId = "org.example.Other";
    EXPECT_EQ(failureOf(test::run(keyboardOnly.capture(8000)).error), Kind::inaccessible);
}

TEST(Utf16Test, SlicesAndReplacements) {
    EXPECT_EQ(utf16Slice("a😀b", {1, 2}), "😀");
    // A range that cuts a surrogate pair gives nothing, as does one past the end: {1, 5} would end
    // at 6 in a text of length 2.
    EXPECT_FALSE(utf16Slice("a😀b", {1, 1}));  // half an emoji
    EXPECT_FALSE(utf16Slice("ab", {1, 5}));
    // These two characters take three bytes but one unit each, so {5, 2} covers both.
    EXPECT_EQ(utf16Replace("a😀b 世界", {5, 2}, "x"), "a😀b x");
}

}  // namespace
}  // namespace kh
