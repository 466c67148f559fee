#pragma once
// The rules of one history row: the status dot, the main text and its line limit, the source name,
// the action column and the copy button's look. Pure functions of the record and its feedback.

#include <string>
#include <string_view>

#include "ui/kit/theme.h"
#include "voice/voice_types.h"

namespace kh::history_row {

bool inProgress(const RecognitionRecord& r);
bool failing(const RecognitionRecord& r);
bool copyable(const RecognitionRecord& r);

ThemeColor dotColor(const RecognitionRecord& r);

struct MainText {
    enum class Style { text, error, emptyResult, none };
    Style style = Style::none;
    std::string text;  // translated where it is a fixed text
    int maxLines = 0;  // 0: no limit
};
MainText mainText(const RecognitionRecord& r);

// A stored failure text as the row shows it: the short English texts the history keeps for the
// device ("ASR Failed", "ASR Timeout" ...) in the interface language, any other text retranslated.
std::string failureText(std::string_view stored);

// The names a screen reader hears for the row's buttons: the action and the record it acts on
// (the start of its text and its time, or the time of a failed one).
std::string copyName(const RecognitionRecord& r, std::string_view timeText);
std::string retryName(std::string_view timeText);

// The source's name and the recognition method as shown now: a fixed text the record kept in the
// interface language of its time is shown in the language of now (so is a fixed error text).
std::string sourceDisplayName(const RecognitionRecord& r);
std::string methodText(const RecognitionRecord& r);
std::string sourceSymbol(const RecognitionRecord& r);

enum class Action { copy, spinner, retry, none };
Action action(const RecognitionRecord& r, bool retrying);

struct CopyLook {
    std::string symbol;
    ThemeColor color = ThemeColor::secondary;
    double opacity = 0.55;
    std::string help;
    std::string outcome;  // "已复制" or "复制失败" while the feedback shows, else empty
};
CopyLook copyLook(bool copied, bool copyFailed, bool hovered);

}  // namespace kh::history_row
