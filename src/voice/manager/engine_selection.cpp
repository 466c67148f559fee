/*
 * Reads and writes the engine choice in the settings and derives the labels and the availability
 * from it. Nothing is cached: the labels and the check call selectedEngine each time, so a changed
 * setting shows at the next call.
 */
#include "voice/manager/engine_selection.h"

#include "base/settings.h"
#include "l10n/app_l10n.h"

namespace kh {

ASREngine selectedEngine(const SettingsStore& settings) {
    // A missing setting reads as local, and the match is exact, so a different letter case also
    // selects local.
    return settings.stringValue("asrEngine", "local") == "doubao" ? ASREngine::doubao : ASREngine::local;
}

void storeEngine(SettingsStore& settings, ASREngine engine) {
    settings.set("asrEngine", std::string(toRaw(engine)));
}

std::string streamingMethodLabel(const SettingsStore& settings) {
    return AppL10n::tr(selectedEngine(settings) == ASREngine::doubao ? "豆包流式" : "本地流式");
}

std::string wholeUtteranceProcessingLabel(const SettingsStore& settings) {
    return AppL10n::tr(selectedEngine(settings) == ASREngine::doubao ? "豆包云端" : "本地 ASR");
}

bool isEngineConfigured(const SettingsStore& settings, bool cloudKeysComplete, bool localASRAvailable) {
    return selectedEngine(settings) == ASREngine::doubao ? cloudKeysComplete : localASRAvailable;
}

}  // namespace kh
