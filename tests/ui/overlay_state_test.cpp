// The overlay's shared model: its initial values and the two text operations.

#include "ui/overlay/overlay_state.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

TEST(OverlayStateTest, StartsAsARestingRecordingWithNothingInstalled) {
    OverlayState s;
    EXPECT_EQ(s.phase(), OverlayPhase::recording);
    EXPECT_TRUE(s.text().isEmpty());
    EXPECT_TRUE(s.draft().isEmpty());
    EXPECT_TRUE(s.sourceLabel().isEmpty());
    EXPECT_TRUE(s.engineLabel().isEmpty());
    EXPECT_FALSE(s.isProcessing() || s.buttonAActive() || s.escHintFlash() || s.capsuleVisible() ||
                 s.capsuleShowCopy());
    EXPECT_FALSE(s.exclusiveBadge().has_value());
    EXPECT_EQ(s.recordingLevel(), 0.0f);
    // The callbacks start unset, so code that calls one has to check it first.
    EXPECT_FALSE(s.onSubmit || s.onClose || s.onRetry || s.onEscape || s.onHeightChange);
}

// The character before the join decides. After a letter or a Chinese character a space is added;
// after a space, a line break or nothing at all, none is. The added text is not looked at, so
// "hello" plus an empty string becomes "hello ".
TEST(OverlayStateTest, AppendTextAddsOneSpaceOnlyAfterAWordCharacter) {
    struct Case {
        const char* before;
        const char* added;
        const char* after;
    };
    const Case cases[] = {
        {"", "你好", "你好"},
        {"hello", "world", "hello world"},
        {"你好", "世界", "你好 世界"},
        {"hello ", "world", "hello world"},
        {"line\n", "next", "line\nnext"},
        {"hello", "", "hello "},
    };
    for (const Case& c : cases) {
        OverlayState s;
        s.setTextValue(QString::fromUtf8(c.before));
        // A leftover draft, so that the check below proves appendText() clears it.
        s.setDraft(QStringLiteral("partial"));
        s.appendText(QString::fromUtf8(c.added));
        EXPECT_EQ(s.text(), QString::fromUtf8(c.after)) << c.before << " + " << c.added;
        EXPECT_TRUE(s.draft().isEmpty());
        EXPECT_EQ(s.phase(), OverlayPhase::editing);
    }
}

TEST(OverlayStateTest, SetTextShowsAResultAndTheMessageStaysOnlyWithAnError) {
    OverlayState s;
    s.setDraft(QStringLiteral("partial"));
    s.setText(QStringLiteral("结果"));
    EXPECT_EQ(s.text(), QStringLiteral("结果"));
    EXPECT_TRUE(s.draft().isEmpty());
    EXPECT_EQ(s.phase(), OverlayPhase::editing);
    s.setPhase(OverlayPhase::error, QStringLiteral("网络错误"));
    EXPECT_EQ(s.errorMessage(), QStringLiteral("网络错误"));
    // A message is kept only with the error phase. With another phase it is dropped, and the
    // earlier one is cleared too.
    s.setPhase(OverlayPhase::processing, QStringLiteral("ignored"));
    EXPECT_TRUE(s.errorMessage().isEmpty());
    // Levels are clamped to 0 to 1: 3 becomes 1 and -1 becomes 0.
    s.setRecordingLevel(3.0f);
    EXPECT_EQ(s.recordingLevel(), 1.0f);
    s.setRecordingLevel(-1.0f);
    EXPECT_EQ(s.recordingLevel(), 0.0f);
}

}  // namespace
}  // namespace kh
