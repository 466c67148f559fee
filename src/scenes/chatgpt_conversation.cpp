/*
 * Turns sidebar button candidates into numbered conversations and extracts the Codex thread names
 * that are to be left out. The names come out of the index unfolded; `conversations` puts both
 * them and the row titles through `titleKey`, so the two sides match despite differences in case,
 * accents or outer spaces.
 */
#include "scenes/chatgpt_conversation.h"

#include <QString>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "base/text_utf8.h"

namespace kh {

std::string_view toRaw(ChatGPTConversationAvailability a) {
    switch (a) {
        case ChatGPTConversationAvailability::ready:
            return "ready";
        case ChatGPTConversationAvailability::appNotRunning:
            return "appNotRunning";
        case ChatGPTConversationAvailability::accessibilityDenied:
            return "accessibilityDenied";
        case ChatGPTConversationAvailability::sidebarUnavailable:
            return "sidebarUnavailable";
        case ChatGPTConversationAvailability::scanFailed:
            return "scanFailed";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

namespace ChatGPTConversationClassifier {

// Labels are matched as whole strings, byte for byte, so another wording or language of the
// application needs its own entry here and in the archive list.
const std::vector<std::string>& pinActions() {
    static const std::vector<std::string> v{"Pin chat", "Pin conversation", "置顶聊天",
                                            "置頂聊天", "釘選聊天",         "釘選對話"};
    return v;
}

const std::vector<std::string>& archiveActions() {
    static const std::vector<std::string> v{
        "Archive chat", "Archive conversation", "归档聊天", "歸檔聊天", "封存聊天", "封存對話"};
    return v;
}

// Both kinds of label are required: a button with "Pin chat" but no archive label is not taken as
// a row.
bool isConversationRow(const ChatGPTConversationCandidate& c) {
    if (c.role != "AXButton" || utf8::trim(c.title).empty()) return false;
    const auto any = [&](const std::vector<std::string>& labels) {
        return std::any_of(labels.begin(), labels.end(),
                           [&](const std::string& l) { return c.descendantDescriptions.count(l) > 0; });
    };
    return any(pinActions()) && any(archiveActions());
}

// Form D splits "É" into "E" and a combining accent, the loop drops the accent, form C recomposes
// what remains, and case folding gives "e". Without the first step a precomposed letter would keep
// its accent.
std::string titleKey(std::string_view title) {
    const QString decomposed =
        QString::fromStdString(utf8::trim(title)).normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) stripped.append(c);
    return stripped.normalized(QString::NormalizationForm_C).toCaseFolded().toStdString();
}

std::vector<ChatGPTConversation> conversations(const std::vector<ChatGPTConversationCandidate>& candidates,
                                               const std::set<std::string>& codexTitles) {
    std::set<std::string> excluded;
    for (const auto& t : codexTitles)
        excluded.insert(titleKey(t));
    std::map<std::string, int> counts;
    std::vector<ChatGPTConversation> out;
    for (const auto& c : candidates) {
        if (!isConversationRow(c)) continue;
        const std::string key = titleKey(c.title);
        if (excluded.count(key)) continue;
        // Counted per key in candidate order: rows "Notes" and "notes" get the ids
        // "chatgpt:notes:0" and "chatgpt:notes:1". Excluded rows never reach the counter, and
        // reordering equal rows changes which one holds which id.
        const int occurrence = counts[key]++;
        out.push_back({"chatgpt:" + key + ":" + std::to_string(occurrence), utf8::trim(c.title), occurrence,
                       c.isSelected});
    }
    return out;
}

}  // namespace ChatGPTConversationClassifier

std::set<std::string> codexWorkTitlesFromIndex(std::string_view text) {
    std::set<std::string> out;
    if (!utf8::isValid(text)) return out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        // A last line without a newline is still read; `at` then passes the end of the text and
        // stops the loop.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        // With exceptions turned off, a malformed line yields a discarded value, so it costs only
        // itself and not the rest of the index.
        const auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_discarded() || !value.is_object()) continue;
        const auto it = value.find("thread_name");
        if (it != value.end() && it->is_string()) out.insert(it->get<std::string>());
    }
    return out;
}

}  // namespace kh
