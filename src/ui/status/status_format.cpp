/*
 * Computes a session card's texts, colours and detail rows from the values passed in, keeping
 * nothing between calls but one constant tool table. Labels go through AppL10n::tr, so those
 * results follow the current language, while durations, token counts and model ids are built
 * without translation. hasInfoLine() asks the same sessionDuration() and lastTool() that supply
 * the line's parts, so the line's presence and its content follow the same rules.
 */
#include "ui/status/status_format.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

#include "l10n/app_l10n.h"

namespace kh {

namespace {

// std::to_chars ignores the locale, which keeps the decimal sign a full stop. A result that does
// not fit the 64 characters, such as a value near 1e80, gives an empty string.
std::string fixed(double value, int decimals) {
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buffer.data(), end) : std::string();
}

bool startsWith(std::string_view s, std::string_view prefix) {
    // substr() clamps the count to the string's length, so a string shorter than the prefix
    // compares unequal instead of being read past its end.
    return s.substr(0, prefix.size()) == prefix;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::string> StatusFormat::sessionDuration(const std::optional<TranscriptSnapshot>& snapshot) {
    if (!snapshot || !snapshot->firstTimestamp || !snapshot->lastTimestamp) return std::nullopt;
    // The cast drops fractions, so 59.9 s counts as 59 and prints as "59s".
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(*snapshot->lastTimestamp - *snapshot->firstTimestamp)
            .count();
    if (seconds <= 0) return std::nullopt;
    if (seconds < 60) return std::to_string(seconds) + "s";
    if (seconds < 3600) return std::to_string(seconds / 60) + "m";
    // Hours do not roll over into days, and the minutes are what is left after the full hours:
    // 5430 s is 1 h with 1830 s left, so "1h30m".
    return std::to_string(seconds / 3600) + "h" + std::to_string((seconds % 3600) / 60) + "m";
}

std::string StatusFormat::formatTokens(std::int64_t n) {
    // A negative count also ends here and is printed as it is.
    if (n < 1000) return std::to_string(n);
    // The unit is chosen before rounding: 999960 is below a million, becomes 999.96 and prints as
    // "1000.0k".
    if (n < 1000000) return fixed(double(n) / 1000.0, 1) + "k";
    return fixed(double(n) / 1000000.0, 2) + "M";
}

std::string StatusFormat::shortModel(std::string_view model) {
    for (const std::string_view family : {"opus-4", "sonnet-4", "haiku-4"}) {
        const auto at = model.find(family);
        if (at == std::string_view::npos) continue;
        std::string result(family);
        // A minor version right after the family: "-1" or ".5", one or two digits and then no
        // further digit (a dated id such as "-20250514" carries none).
        const std::string_view rest = model.substr(at + family.size());
        // For "claude-opus-4-1-20250805" rest is "-1-20250805": end stops at 2, one digit was
        // read, and ".1" is appended. For "-20250514" end runs to 9, which makes eight digits, so
        // the family stands alone. A dot and a hyphen both come out as a dot.
        if (rest.size() >= 2 && (rest[0] == '-' || rest[0] == '.') && isDigit(rest[1])) {
            std::size_t end = 1;
            while (end < rest.size() && isDigit(rest[end]))
                ++end;
            if (end - 1 <= 2) result += "." + std::string(rest.substr(1, end - 1));
        }
        return result;
    }
    return std::string(model);
}

ThemeColor StatusFormat::modelColor(std::string_view model) {
    // The bare family name is searched, not the versioned one of shortModel(), so an id that
    // shortModel() leaves unchanged can still get its family's colour. An empty id falls through
    // to the secondary colour.
    if (model.find("opus") != std::string_view::npos) return ThemeColor::purple;
    if (model.find("sonnet") != std::string_view::npos) return ThemeColor::blue;
    if (model.find("haiku") != std::string_view::npos) return ThemeColor::green;
    return ThemeColor::secondary;
}

std::string StatusFormat::contextSummaryText(std::int64_t percent) {
    return AppL10n::tr("上下文 %@%", percent);
}

StatusFormat::ContextStyle StatusFormat::contextStyle(std::int64_t p) {
    ThemeColor color = ThemeColor::secondary;
    // The highest bound is tested first. The weight has its own bound of 70, which lies inside a
    // colour step: 60 is primary and regular, 72 primary and medium, 80 orange and medium.
    if (p >= 90)
        color = ThemeColor::red;
    else if (p >= 75)
        color = ThemeColor::orange;
    else if (p >= 50)
        color = ThemeColor::primary;
    return {color, p >= 70};
}

std::string StatusFormat::localizedToolName(std::string_view tool) {
    struct Entry {
        std::initializer_list<std::string_view> names;
        std::string_view label;
    };
    static const std::array<Entry, 10> table{{
        {{"exec_command", "bash", "shell"}, "执行命令"},
        {{"apply_patch"}, "修改文件"},
        {{"read_file", "Read"}, "读取文件"},
        {{"write_file", "Write"}, "写入文件"},
        {{"edit_file", "Edit", "MultiEdit"}, "编辑文件"},
        {{"grep", "search", "rg", "Glob"}, "搜索文件"},
        {{"ls", "list_dir"}, "查看目录"},
        {{"web_search", "search_query"}, "网页搜索"},
        {{"web_fetch", "open"}, "打开网页"},
        {{"todo_write", "TodoWrite"}, "更新任务"},
    }};
    // Names must match exactly, including case, which is why "Read" and "read_file" both stand in
    // the table. The label is translated at each call, so the static table does not tie the result
    // to the language of the first call.
    for (const Entry& entry : table)
        for (const std::string_view name : entry.names)
            if (name == tool) return AppL10n::tr(entry.label);
    // A tool outside the table keeps its own name with blanks for underscores: "my_tool" becomes
    // "my tool".
    std::string plain(tool);
    for (char& c : plain)
        if (c == '_') c = ' ';
    return plain;
}

std::string StatusFormat::prettyToolName(std::string_view tool) {
    // Splits at double underscores, so single ones stay inside a piece: "mcp__files__read_text"
    // gives "mcp", "files" and "read_text", and the result joins the last two with a middle dot.
    if (!startsWith(tool, "mcp__")) return std::string(tool);
    std::vector<std::string_view> pieces;
    std::string_view rest = tool;
    while (true) {
        const auto at = rest.find("__");
        const std::string_view piece = rest.substr(0, at);
        // Empty pieces, as from a trailing "__", are dropped so that they add no stray separator.
        if (!piece.empty()) pieces.push_back(piece);
        if (at == std::string_view::npos) break;
        rest = rest.substr(at + 2);
    }
    // With nothing beyond "mcp" and one more piece there is no pair to join, so "mcp__files" comes
    // back whole.
    if (pieces.size() <= 2) return std::string(tool);
    std::string joined;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (i > 1) joined += " \u00B7 ";
        joined += pieces[i];
    }
    return joined;
}

std::string StatusFormat::shortCwd(std::string_view path, std::string_view home) {
    if (!home.empty() && path == home) return "~";
    // The character after the home part must be a slash, or "/home/ab" would count as lying inside
    // "/home/a". For this test home has to come without a trailing slash.
    if (!home.empty() && path.size() > home.size() && startsWith(path, home) && path[home.size()] == '/')
        return "~/" + std::string(path.substr(home.size() + 1));
    return std::string(path);
}

std::optional<std::int64_t> StatusFormat::snapshotCtxPercent(const HookSession& session) {
    return session.transcriptSnapshot ? session.transcriptSnapshot->contextPercent() : std::nullopt;
}

std::vector<std::pair<std::string, std::string>> StatusFormat::sessionDetailRows(const HookSession& session) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back(AppL10n::tr("路径"), session.cwd);
    if (const auto& s = session.transcriptSnapshot) {
        if (s->gitBranch) rows.emplace_back(AppL10n::tr("分支"), *s->gitBranch);
        if (s->turnCount > 0) rows.emplace_back(AppL10n::tr("轮次"), std::to_string(s->turnCount));
        if (s->totalCostUSD) rows.emplace_back(AppL10n::tr("费用"), "$" + fixed(*s->totalCostUSD, 2));
        // Truncating instead of rounding keeps a nearly full ratio below 100: 0.999 shows as 99%.
        if (const auto ratio = s->cacheHitRatio())
            rows.emplace_back(AppL10n::tr("缓存"),
                              std::to_string(static_cast<std::int64_t>(std::trunc(*ratio * 100.0))) + "%");
        // Missing totals count as zero, and one positive total is enough for the row: with just
        // 1500 output tokens it shows three zeros and "1.5k".
        const std::int64_t input = s->totalInputTokens.value_or(0);
        const std::int64_t write = s->totalCacheCreationTokens.value_or(0);
        const std::int64_t read = s->totalCacheReadTokens.value_or(0);
        const std::int64_t output = s->totalOutputTokens.value_or(0);
        if (input > 0 || write > 0 || read > 0 || output > 0)
            rows.emplace_back("Token",
                              AppL10n::tr("输入 %@ / 写缓存 %@ / 读缓存 %@ / 输出 %@", formatTokens(input),
                                          formatTokens(write), formatTokens(read), formatTokens(output)));
    }
    if (session.pid) rows.emplace_back(AppL10n::tr("进程"), std::to_string(*session.pid));
    if (session.tty) rows.emplace_back(AppL10n::tr("终端"), *session.tty);
    return rows;
}

std::string StatusFormat::cardTitle(const HookSession& session) {
    if (session.transcriptSnapshot && session.transcriptSnapshot->customTitle)
        return *session.transcriptSnapshot->customTitle;
    if (session.name) return *session.name;
    return lastPathComponent(session.cwd);
}

std::optional<std::string> StatusFormat::codexThreadId(std::string_view sessionId) {
    if (!startsWith(sessionId, "codex-")) return std::nullopt;
    std::optional<std::string> last;
    std::string_view rest = sessionId;
    // Walks over the colon-separated pieces and keeps the last one that is not empty:
    // "codex-desktop:t7" gives "t7". An id without a colon is a single piece and comes back whole.
    while (!rest.empty()) {
        const auto at = rest.find(':');
        const std::string_view piece = rest.substr(0, at);
        if (!piece.empty()) last = std::string(piece);
        if (at == std::string_view::npos) break;
        rest = rest.substr(at + 1);
    }
    return last;
}

std::optional<std::string> StatusFormat::lastTool(const HookSession& session) {
    if (session.lastTool) return session.lastTool;
    const auto& s = session.transcriptSnapshot;
    if (s && s->activeSubagent && s->activeSubagent->lastToolName) return s->activeSubagent->lastToolName;
    return std::nullopt;
}

bool StatusFormat::hasInfoLine(const HookSession& session) {
    const auto& s = session.transcriptSnapshot;
    return (s && s->model) || sessionDuration(s) || lastTool(session);
}

}  // namespace kh
