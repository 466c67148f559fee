#pragma once
// The engine choice (setting "asrEngine": "doubao" is the cloud recogniser, every other text,
// the legacy "sensevoice" included, is local) and the labels that follow it.

#include "voice/voice_types.h"

#include <string>

namespace kh {

class SettingsStore;

ASREngine selectedEngine(const SettingsStore& settings);
// Stores "doubao" or "local".
void storeEngine(SettingsStore& settings, ASREngine engine);
// "豆包流式" or "本地流式", localised; follows the setting, not the session actually opened.
std::string streamingMethodLabel(const SettingsStore& settings);
// Label shown while an utterance is processed without a stream: "豆包云端" or "本地 ASR".
std::string wholeUtteranceProcessingLabel(const SettingsStore& settings);
// Whether the selected engine can be used now: the cloud with both (trimmed) keys, else the
// local availability.
bool isEngineConfigured(const SettingsStore& settings, bool cloudKeysComplete, bool localASRAvailable);

}  // namespace kh
