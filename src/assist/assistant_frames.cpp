/*
 * Builds the byte frames for the two assistant screens. Each begins with type, request ID and a
 * state byte, and the ready frames add a title count and fields made of one length byte followed
 * by UTF-8 text. Text is cut per field, and fittedReady() also bounds the whole frame.
 */
#include "assist/assistant_frames.h"

#include "base/text_utf8.h"

namespace kh {

std::string utf8Field(std::string_view text, std::size_t maxBytes) {
    return utf8::cutToBytesAtGrapheme(text, maxBytes);
}

namespace {
// The length is taken after the cut, so it matches the bytes that follow. maxBytes must not exceed
// 255, or the one-byte length would wrap; the limits used here are 24 and 48.
void appendField(AssistantFrame& out, std::string_view text, std::size_t maxBytes) {
    const std::string bytes = utf8Field(text, maxBytes);
    out.push_back(static_cast<std::uint8_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}
}  // namespace

namespace prompt_frames {

AssistantFrame loading(std::uint8_t requestID) {
    return {kType, requestID, 0x00};
}

AssistantFrame ready(std::uint8_t requestID, const std::vector<std::string>& titles) {
    const std::size_t n = std::min(titles.size(), kMaxTitles);
    AssistantFrame out{kType, requestID, 0x01, static_cast<std::uint8_t>(n)};
    for (std::size_t i = 0; i < n; ++i)
        appendField(out, titles[i], kMaxTitleBytes);
    return out;
}

}  // namespace prompt_frames

namespace assistant_frames {

AssistantFrame status(std::uint8_t requestID, Status s) {
    return {kType, requestID, static_cast<std::uint8_t>(s)};
}

AssistantFrame ready(std::uint8_t requestID, bool selectedScope, std::string_view preview,
                     const std::vector<std::string>& titles) {
    AssistantFrame out{kType, requestID, 0x01, static_cast<std::uint8_t>(selectedScope ? 1 : 0)};
    appendField(out, preview, kMaxPreviewBytes);
    const std::size_t n = std::min(titles.size(), kMaxTitles);
    // The count follows the preview here, whereas in the prompt frame it is the fourth byte.
    out.push_back(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i)
        appendField(out, titles[i], kMaxTitleBytes);
    return out;
}

std::optional<AssistantFrame> fittedReady(std::uint8_t requestID, bool selectedScope,
                                          std::string_view preview, std::vector<std::string> titles,
                                          std::size_t maxLength) {
    if (titles.size() > kMaxTitles) titles.resize(kMaxTitles);
    for (;;) {
        // Rebuilt each round so that the count matches the titles left. With a 2-byte preview and
        // two 5-byte titles the frame has 4 + 3 + 1 + 12 = 20 bytes; for a maxLength of 14 one
        // title goes and the rest fits exactly.
        AssistantFrame frame = ready(requestID, selectedScope, preview, titles);
        if (frame.size() <= maxLength) return frame;
        if (titles.empty()) return std::nullopt;
        titles.pop_back();
    }
}

}  // namespace assistant_frames

}  // namespace kh
