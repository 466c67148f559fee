#pragma once
// The voice composition's ports on test doubles: no microphone, no input devices, a hotkey that is
// never pressed, and an in-memory keyring. `setUp` prepares the keyring before the composition
// reads it; `made`, when given, receives it. Also the settings of a user of the cloud engine.

#include <functional>
#include <memory>
#include <string>

#include "app/voice_composition.h"
#include "base/settings.h"
#include "platform/fake/fake_audio_devices.h"
#include "platform/fake/fake_audio_input.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_global_hotkey.h"

namespace kh::test {

// `settings` (in memory) with the standard defaults, as the standard store, in `language` with
// the cloud engine chosen. The caller unsets the standard store when done.
inline void useCloudEngine(SettingsStore& settings, const std::string& language) {
    registerStandardDefaults(settings);
    SettingsStore::setStandard(&settings);
    settings.set("appLanguageOverride", language);
    settings.set("asrEngine", std::string("doubao"));
}

inline VoicePorts fakeVoicePorts(std::function<void(FakeCredentialStore&)> setUp = {},
                                 FakeCredentialStore** made = nullptr) {
    VoicePorts ports;
    ports.makeAudioInput = [] { return std::make_unique<FakeAudioInput>(); };
    ports.makeAudioDevices = [] { return std::make_unique<FakeAudioDevices>(); };
    ports.makeGlobalHotkey = [] { return std::make_unique<FakeGlobalHotkey>(); };
    ports.makeCredentialStore = [setUp = std::move(setUp), made] {
        auto store = std::make_unique<FakeCredentialStore>();
        if (setUp) setUp(*store);
        if (made) *made = store.get();
        return std::unique_ptr<CredentialStore>(std::move(store));
    };
    return ports;
}

}  // namespace kh::test
