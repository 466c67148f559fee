#pragma once
// The ChatGPT desktop application's sidebar chats as the conversation monitor reads them: the
// values it publishes, the rule that tells a conversation row from other buttons, and the
// classification that leaves out Codex work threads and numbers rows of equal titles. Pure.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

enum class ChatGPTConversationAvailability {
    ready,
    appNotRunning,
    accessibilityDenied,
    sidebarUnavailable,
    scanFailed
};
std::string_view toRaw(ChatGPTConversationAvailability a);

struct ChatGPTConversation {
    std::string id;  // "chatgpt:" + title key + ":" + occurrence
    std::string title;
    int occurrence = 0;
    bool isSelected = false;
    bool operator==(const ChatGPTConversation&) const = default;
};

struct ChatGPTConversationsView {
    ChatGPTConversationAvailability availability = ChatGPTConversationAvailability::appNotRunning;
    std::vector<ChatGPTConversation> conversations;
};

struct ChatGPTConversationCandidate {
    std::string role;
    std::string title;
    std::set<std::string> descendantDescriptions;
    bool isSelected = false;
    bool operator==(const ChatGPTConversationCandidate&) const = default;
};

namespace ChatGPTConversationClassifier {
const std::vector<std::string>& pinActions();
const std::vector<std::string>& archiveActions();
// An "AXButton" with a non-empty trimmed title whose descendants carry a pin and an archive label.
bool isConversationRow(const ChatGPTConversationCandidate& candidate);
// Trimmed, case- and diacritic-folded ("Café" and "cafe" share "cafe").
std::string titleKey(std::string_view title);
std::vector<ChatGPTConversation> conversations(const std::vector<ChatGPTConversationCandidate>& candidates,
                                               const std::set<std::string>& codexTitles);
}  // namespace ChatGPTConversationClassifier

// Thread names of the Codex index ("thread_name" of each JSON line); empty for a missing file
// or invalid UTF-8, lines that do not parse are skipped.
std::set<std::string> codexWorkTitlesFromIndex(std::string_view text);

}  // namespace kh
