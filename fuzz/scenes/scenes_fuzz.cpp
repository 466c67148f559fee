// Fuzzes the scene-mode documents a user imports and the pad's action events. The first byte
// picks the target: even, the bytes are a scene-mode document (and, read as a list, the older
// binding list); odd, the rest is a control notification. A document that decodes must write and
// read back as the same document; an event that decodes must say what its bytes say.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "device/device_action.h"
#include "scenes/device_configuration_frame.h"
#include "scenes/scene_mode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 1) {
        const auto event = kh::DeviceActionEvent::fromBytes(rest);
        if (!event) return 0;
        if (rest.size() < 5 || rest[0] != 0x3C || event->contextID != rest[1] ||
            std::uint8_t(event->control) != rest[2] || std::uint8_t(event->gesture) != rest[3] ||
            std::uint8_t(event->delta) != rest[4])
            __builtin_trap();
        // Every resolvable gesture names an input.
        (void)kh::resolveSceneModeInput(*event);
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(rest.data()), rest.size());
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return 0;
    (void)kh::sceneModeAppBindingsFromJson(json);
    std::string error;
    const auto document = kh::sceneModeDocumentFromJson(json, &error);
    if (!document) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    const auto again = kh::sceneModeDocumentFromJson(nlohmann::json::parse(kh::toJson(*document).dump()));
    if (!again || !(*again == *document)) __builtin_trap();
    // Titles and lines go to the device cut to whole characters within their byte limits.
    for (const auto& mode : document->modes) {
        std::vector<std::uint8_t> field;
        kh::appendUTF8Field(mode.copy.english.title, 24, field);
        if (field.empty() || field[0] > 24 || field.size() != std::size_t(field[0]) + 1) __builtin_trap();
        (void)mode.copy.copyFor(kh::DeviceDisplayLanguage::traditionalChinese);
    }
    return 0;
}
