#pragma once
// The on/off switch of inverse text normalisation as stored in the settings
// ("itnPostProcessEnabled"): the stored Boolean, else true (absent or of any other type).
// Takes the raw stored value (SettingsStore::raw) so this library needs no settings store.

#include "textnorm/chinese_itn.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace kh::ITNPostProcessor {

inline bool isEnabled(const std::optional<nlohmann::json>& stored) {
    return isEnabled(stored.has_value(), stored && stored->is_boolean(),
                     stored && stored->is_boolean() && stored->get<bool>());
}

}  // namespace kh::ITNPostProcessor
