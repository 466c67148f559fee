/*
 * Builds the frame by appending to one vector, so the order of the appends is the byte order the
 * device receives.
 */
#include "scenes/device_configuration_frame.h"

#include "base/text_utf8.h"

#include <algorithm>

namespace kh {

void appendUTF8Field(std::string_view text, std::size_t maxBytes, std::vector<std::uint8_t>& out) {
    // A length byte can say at most 255.
    const std::string taken = utf8::cutToBytesAtGrapheme(text, std::min<std::size_t>(maxBytes, 255));
    // The length is that of the text after the cut: 30 ASCII letters with a limit of 24 give the
    // byte 24 and 24 letters.
    out.push_back(static_cast<std::uint8_t>(taken.size()));
    out.insert(out.end(), taken.begin(), taken.end());
}

namespace DeviceConfigurationFrameEncoder {

std::vector<std::uint8_t> encode(std::uint8_t voiceMode, const std::vector<std::string>& promptTitles,
                                 std::uint8_t micSource, DeviceDisplayLanguage language,
                                 std::uint8_t laboratoryFeatures) {
    // One count serves both the count byte and the loop, so they cannot disagree; ten titles are
    // sent as eight.
    const std::size_t count = std::min(promptTitles.size(), kMaxTitles);
    std::vector<std::uint8_t> frame{kOpcode, voiceMode, static_cast<std::uint8_t>(count)};
    for (std::size_t i = 0; i < count; ++i)
        appendUTF8Field(promptTitles[i], kMaxTitleBytes, frame);
    frame.push_back(micSource);
    frame.push_back(static_cast<std::uint8_t>(language));
    frame.push_back(laboratoryFeatures & kLaboratoryMask);
    return frame;
}

}  // namespace DeviceConfigurationFrameEncoder

}  // namespace kh
