/*
 * Turns the session model into text: labels and log names for phases, display lines for tool
 * input, and a name for a session. Tool input goes from formattedInput through valueText to
 * graphemePrefix, which shortens long strings by whole visible characters. Nothing here changes a
 * session or a phase.
 */
#include "agents/hooks/hook_session.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace kh {

namespace {

// First `limit` grapheme clusters of s, or s itself when it is no longer; sets `cut` when shortened.
std::string graphemePrefix(const std::string& s, int limit, bool& cut) {
    cut = false;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator the text is returned whole rather than lost.
    if (U_FAILURE(status)) return s;
    it->setText(u);
    int count = 0;
    int32_t pos = it->first();
    while (count < limit) {
        const int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) return s;
        pos = next;
        ++count;
    }
    // One step past the limit tells a text of exactly `limit` clusters from a longer one: with a
    // limit of 80, a text of 80 clusters is returned whole and one of 81 is cut.
    if (it->next() == icu::BreakIterator::DONE) return s;
    cut = true;
    std::string out;
    // `pos` counts UTF-16 units of `u`, not bytes of `s`, so the cut has to be made in `u`.
    u.tempSubString(0, pos).toUTF8String(out);
    return out;
}

std::string valueText(const AnyCodable& v) {
    if (v.is_string()) {
        bool cut = false;
        std::string text = graphemePrefix(v.get<std::string>(), 80, cut);
        if (cut) text += "...";
        return text;
    }
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) return v.dump();
    // Null, arrays and objects are not spelled out.
    return "...";
}

}  // namespace

std::optional<std::string> PermissionContext::formattedInput() const {
    // No input gives none, while an input without entries gives an empty string. The map yields
    // its keys in sorted order.
    if (!toolInput) return std::nullopt;
    std::string out;
    bool first = true;
    for (const auto& [key, value] : *toolInput) {
        if (!first) out += '\n';
        first = false;
        out += key;
        out += ": ";
        out += valueText(value);
    }
    return out;
}

std::string_view SessionPhase::displayNameSource() const {
    switch (kind_) {
        case Kind::waitingForApproval:
            return "等待审批";
        case Kind::idle:
            return "空闲";
        case Kind::processing:
            return "处理中";
        case Kind::waitingForInput:
            return "等待输入";
        case Kind::compacting:
            return "压缩上下文";
        case Kind::ended:
            return "已结束";
    }
    return "";
}

std::string SessionPhase::description() const {
    switch (kind_) {
        case Kind::waitingForApproval:
            // permission_ is set here, because the factory for this kind fills it in.
            return "waitingForApproval(" + permission_->toolName + ")";
        case Kind::idle:
            return "idle";
        case Kind::processing:
            return "processing";
        case Kind::waitingForInput:
            return "waitingForInput";
        case Kind::compacting:
            return "compacting";
        case Kind::ended:
            return "ended";
    }
    return {};
}

std::string lastPathComponent(std::string_view path) {
    if (path.empty()) return {};
    std::size_t end = path.size();
    // Stops at one character, so "///" ends as "/", while "/a/b//" becomes "/a/b" and yields "b".
    while (end > 1 && path[end - 1] == '/')
        --end;
    std::string_view trimmed = path.substr(0, end);
    if (trimmed == "/") return "/";
    const std::size_t slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string HookSession::displayName() const {
    if (transcriptSnapshot && transcriptSnapshot->customTitle) return *transcriptSnapshot->customTitle;
    if (name) return *name;
    return lastPathComponent(cwd);
}

}  // namespace kh
