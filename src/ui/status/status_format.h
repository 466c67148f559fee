#pragma once
// The status tab's pure rules: how a session's facts become the short texts and colours of its
// card (run time, token counts, model name and colour, context use, tool names, folder, detail
// rows), the card title and the Codex thread id. No state, no input or output, no failure.

#include "agents/hooks/hook_session.h"
#include "ui/kit/theme.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kh {

struct StatusFormat {
    // "59s", "1m", "25h0m" from the snapshot's first to last timestamp; none without both or
    // for zero or fewer whole seconds.
    static std::optional<std::string> sessionDuration(const std::optional<TranscriptSnapshot>& snapshot);
    // "999", "1.2k", "1000.0k", "1.00M": one decimal below a million, two from it; always a
    // full stop, whatever the locale.
    static std::string formatTokens(std::int64_t n);
    // "opus-4.1" for "claude-opus-4-1-20250805": the family and the version the id itself carries
    // (an eight-digit date is not a version); other ids unchanged.
    static std::string shortModel(std::string_view model);
    static ThemeColor modelColor(std::string_view model);
    // "上下文 %@%" filled with the percentage.
    static std::string contextSummaryText(std::int64_t percent);
    // The meta line's context colour and whether it is drawn in medium weight.
    struct ContextStyle {
        ThemeColor color;
        bool medium;
    };
    static ContextStyle contextStyle(std::int64_t percent);

    static std::string localizedToolName(std::string_view tool);
    static std::string prettyToolName(std::string_view tool);
    // "~" and "~/…" for the home folder and what lies inside it; other paths unchanged.
    static std::string shortCwd(std::string_view path, std::string_view home);
    static std::optional<std::int64_t> snapshotCtxPercent(const HookSession& session);
    static std::vector<std::pair<std::string, std::string>> sessionDetailRows(const HookSession& session);
    // The custom title of the transcript, else the session's name, else the folder's last component.
    static std::string cardTitle(const HookSession& session);
    // The last piece after ":" of a Codex session id; none for other ids.
    static std::optional<std::string> codexThreadId(std::string_view sessionId);
    // The last tool of the info line: the session's own, else the active sub-agent's.
    static std::optional<std::string> lastTool(const HookSession& session);
    // Whether the card has an info line (model, run time or a last tool).
    static bool hasInfoLine(const HookSession& session);
};

}  // namespace kh
