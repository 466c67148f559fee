/*
 * Checks the type before converting, so a missing or non-Boolean value, even the string "false",
 * leaves the switch on.
 */
#include "recognition_boost/recognition_boost_settings.h"

#include "base/settings.h"

namespace kh {

bool RecognitionBoostSettings::enabled(const SettingsStore* settings) {
    const SettingsStore& store = settings ? *settings : SettingsStore::standard();
    const auto value = store.raw(key);
    if (!value || !value->is_boolean()) return true;
    return value->get<bool>();
}

}  // namespace kh
