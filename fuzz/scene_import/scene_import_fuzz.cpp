// Fuzzes a scene file picked for import: the bytes are decoded and validated as the manager does,
// and a document that passes is turned into the preview rows in each device language against a
// store that already binds some applications. Every row must stand for one user mode, list at
// most the ten inputs, keep its title within the device limit, and hold only valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text_utf8.h"
#include "scenes/scene_mode_store.h"
#include "ui/scenes/scene_import_preview.h"

namespace {

std::vector<kh::SceneModeDefinition> existingModes() {
    kh::SceneModeDefinition mine;
    mine.id = "11111111-2222-4333-8444-555555555555";
    mine.copy.english = {"Mine", {"B", "C", "D"}};
    mine.appBindings = {{"org.gnome.Terminal", "Terminal"}, {"code", "Code"}};
    return {mine};
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto existing = existingModes();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const kh::SceneModeDecodeResult decoded = kh::SceneModeStore::decodeAndValidate(bytes);
    check(decoded.document.has_value() != decoded.error.has_value());
    if (!decoded.document) {
        (void)decoded.error->description();
        return 0;
    }
    std::size_t userModes = 0;
    for (const auto& mode : decoded.document->modes)
        if (!mode.builtInKind) ++userModes;
    for (kh::DeviceDisplayLanguage language : kh::kAllDeviceDisplayLanguages) {
        const auto rows = kh::sceneImportPreview(*decoded.document, existing, language);
        check(rows.size() == userModes);
        for (const auto& row : rows) {
            check(row.inputs.size() <= 10);
            check(row.actionCount >= int(row.inputs.size()));
            check(kh::utf8::trim(row.title).size() <= kh::SceneModeStore::kMaxTitleBytes);
            check(kh::utf8::isValid(row.title) && kh::utf8::isValid(row.applications));
            for (const auto& input : row.inputs)
                check(kh::utf8::isValid(input));
            for (const auto& dropped : row.droppedApps)
                check(kh::utf8::isValid(dropped));
        }
    }
    return 0;
}
