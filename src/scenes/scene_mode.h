#pragma once
// Scene-mode records: what the pad's buttons B and C and its dial do in one kind of work, the
// menu copy the device shows, and their JSON document form.

#include "device/device_action.h"
#include "device/device_types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

enum class SceneModeBuiltInKind { chatGPT, music };
std::string_view toRaw(SceneModeBuiltInKind k);
std::optional<SceneModeBuiltInKind> sceneModeBuiltInKindFromRaw(std::string_view raw);

// The ten bindable inputs, in editor order; the raw name is the case name.
enum class SceneModeInput {
    buttonBTap,
    buttonBDoubleTap,
    buttonBHold,
    buttonBRepeat,
    buttonCTap,
    buttonCDoubleTap,
    buttonCHold,
    buttonCRepeat,
    dialClockwise,
    dialCounterClockwise,
};
const std::array<SceneModeInput, 10>& allSceneModeInputs();
std::string_view toRaw(SceneModeInput i);
std::optional<SceneModeInput> sceneModeInputFromRaw(std::string_view raw);
// The input a device gesture stands for (the event's context is not looked at).
std::optional<SceneModeInput> resolveSceneModeInput(const DeviceActionEvent& event);

struct SceneModeCopy {
    std::string title;               // device shows at most 24 UTF-8 bytes
    std::vector<std::string> lines;  // three menu lines, at most 48 UTF-8 bytes each

    // Title trimmed of white space and line breaks; lines padded with empty texts and cut to three.
    SceneModeCopy normalized() const;
    bool operator==(const SceneModeCopy&) const = default;
};

struct SceneModeLocalizedCopy {
    SceneModeCopy english;
    std::optional<SceneModeCopy> simplifiedChinese;
    std::optional<SceneModeCopy> traditionalChinese;

    // Normalised copy for a device language, falling back traditional -> simplified -> English.
    SceneModeCopy copyFor(DeviceDisplayLanguage language) const;
    bool operator==(const SceneModeLocalizedCopy&) const = default;
};

// An application a mode is preferred for; identity is the lower-cased bundle identifier.
struct SceneModeAppReference {
    std::string bundleIdentifier;
    std::string appName;
    bool operator==(const SceneModeAppReference&) const = default;
};

// Entry of the older per-application binding list.
struct SceneModeAppBinding {
    std::string bundleIdentifier;
    std::string appName;
    DeviceActionContext mode = DeviceActionContext::home;
    bool operator==(const SceneModeAppBinding&) const = default;
};

struct SceneModeAction {
    enum class Kind { none, semantic, keyStroke, activateApp };
    static constexpr std::uint64_t kAllowedModifiers = 0x1E0000;  // Shift, Control, Option, Command

    Kind kind = Kind::none;
    std::optional<DeviceSemanticAction> semantic;
    std::optional<std::uint16_t> keyCode;
    std::optional<std::uint64_t> modifiers;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> displayName;

    bool isValid() const;
    bool operator==(const SceneModeAction&) const = default;
};
std::string_view toRaw(SceneModeAction::Kind k);
std::optional<SceneModeAction::Kind> sceneModeActionKindFromRaw(std::string_view raw);

struct SceneModeDefinition {
    std::string id;  // upper-case UUID text
    std::optional<SceneModeBuiltInKind> builtInKind;
    bool isEnabled = true;
    std::int64_t order = 0;
    SceneModeLocalizedCopy copy;
    std::vector<SceneModeAppReference> appBindings;
    std::map<std::string, SceneModeAction> actions;  // keyed by SceneModeInput raw name

    // The bound action for an input, only when it is valid and not `none`.
    std::optional<SceneModeAction> actionFor(SceneModeInput input) const;

    static constexpr std::string_view chatGPTID = "71B2D9C0-DB44-42D0-9F3D-C12507355801";
    static constexpr std::string_view customOneID = "71B2D9C0-DB44-42D0-9F3D-C12507355802";
    static constexpr std::string_view musicID = "71B2D9C0-DB44-42D0-9F3D-C12507355803";

    // Device catalogue lookup used for the default copy: (key, language) -> text.
    using CopyLookup = std::function<std::string(std::string_view key, DeviceDisplayLanguage language)>;
    static SceneModeDefinition chatGPTDefault(const CopyLookup& lookup);
    static SceneModeDefinition customOneDefault(const CopyLookup& lookup);
    static SceneModeDefinition musicDefault(const CopyLookup& lookup);

    bool operator==(const SceneModeDefinition&) const = default;
};

struct SceneModeDocument {
    static constexpr std::int64_t kCurrentSchemaVersion = 1;
    std::int64_t schemaVersion = kCurrentSchemaVersion;
    std::vector<SceneModeDefinition> modes;
    bool operator==(const SceneModeDocument&) const = default;
};

// JSON form: keys are the field names; absent optionals are omitted; ids written in upper case.
nlohmann::json toJson(const SceneModeAction& action);
nlohmann::json toJson(const SceneModeDefinition& mode);
// The form of a document, for modes held anywhere (no copy of them is made).
nlohmann::json sceneModeDocumentJson(std::span<const SceneModeDefinition> modes,
                                     std::int64_t schemaVersion = SceneModeDocument::kCurrentSchemaVersion);
// For tests: the same of a document held whole.
nlohmann::json toJson(const SceneModeDocument& document);
// Decoding fails as a whole (with a description in `error`) on a missing required key, a wrong
// JSON type, an unknown raw name, a key code outside 0-65535, negative modifiers or a bad id.
// Unknown keys are ignored; null optionals read as absent.
std::optional<SceneModeDocument> sceneModeDocumentFromJson(const nlohmann::json& value,
                                                           std::string* error = nullptr);
// The older binding list: an array of {"bundleIdentifier", "appName", "mode" 0-3}.
std::optional<std::vector<SceneModeAppBinding>> sceneModeAppBindingsFromJson(const nlohmann::json& value,
                                                                             std::string* error = nullptr);
// For tests: a binding list in that form.
nlohmann::json toJson(const std::vector<SceneModeAppBinding>& bindings);

}  // namespace kh
