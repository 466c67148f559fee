/*
 * Reads the stored prompts and switches, resolves the microphone source and sends the result to
 * the connected device as one configuration frame. The load functions turn settings into plain
 * values, pushV5Config combines them with the microphone and the language, and both notices go
 * through one posting function. Resolving the microphone has side effects, arming or disarming the
 * preroll and possibly a notice, and these come before the frame is sent.
 */
#include "app/bridge/device_config_push.h"

#include "base/debug_log.h"
#include "base/settings.h"
#include "device/device_action.h"
#include "device/link/ble_manager.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language.h"
#include "platform/notifier.h"
#include "scenes/device_configuration_frame.h"

#include <QtGlobal>

#include <cctype>

namespace kh {

std::vector<DialixPrompt> loadDialixPrompts(const SettingsStore& settings) {
    const auto raw = settings.raw("dialixPrompts");
    if (!raw || !raw->is_array()) return {};
    std::vector<DialixPrompt> prompts;
    for (const auto& entry : *raw) {
        // One malformed entry discards the whole list instead of being skipped: prompts are picked
        // by position, and a gap would shift the later ones.
        if (!entry.is_object()) return {};
        DialixPrompt prompt;
        for (const auto& [key, value] : entry.items()) {
            if (!value.is_string()) return {};
            prompt[key] = value.get<std::string>();
        }
        prompts.push_back(std::move(prompt));
    }
    return prompts;
}

std::vector<std::string> loadDialixPromptTitles(const SettingsStore& settings) {
    std::vector<std::string> titles;
    for (const auto& prompt : loadDialixPrompts(settings))
        if (const auto it = prompt.find("title"); it != prompt.end()) titles.push_back(it->second);
    return titles;
}

DeviceDisplayLanguage deviceConfigLanguage(const std::optional<std::string>& memorizedDeviceName,
                                           DeviceDisplayLanguage selected) {
    if (!memorizedDeviceName) return DeviceDisplayLanguage::simplifiedChinese;
    std::string lower = *memorizedDeviceName;
    // The name may hold non-ASCII bytes, and std::tolower needs a value that fits an unsigned
    // char, so a negative char has to be converted first.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.starts_with("tonewand") || lower.starts_with("kestreliatonewand")) return selected;
    return DeviceDisplayLanguage::simplifiedChinese;
}

std::uint8_t laboratoryProtocolFlags(const SettingsStore& settings) {
    // Both arguments have the same type, so the compiler would not notice an exchange: prompt
    // recommendations come first, the input assistant second.
    return LaboratoryFeatureSettings::protocolFlags(
        settings.boolValue(std::string(LaboratoryFeatureSettings::kPromptRecommendationsKey)),
        settings.boolValue(std::string(LaboratoryFeatureSettings::kInputAssistantKey)));
}

DeviceConfigPush::DeviceConfigPush(DeviceConfigPushDeps deps) : deps_(std::move(deps)) {}

void DeviceConfigPush::pushV5Config() {
    BLEManager* link = deps_.deviceLink ? deps_.deviceLink() : nullptr;
    // Returning before the microphone is resolved leaves the preroll as it was and raises no
    // notice while the device is not connected.
    if (!link || link->connectionState() != BLEConnectionState::connected) return;
    const std::vector<std::string> titles = loadDialixPromptTitles(*deps_.settings);

    // Stays 0 for the device microphone, for an unavailable one and when nothing was resolved; in
    // that last case the preroll is also left untouched. Only the system microphone gives 1.
    std::uint8_t micSource = 0;
    const auto resolution = deps_.resolveMicSource ? deps_.resolveMicSource() : std::nullopt;
    if (resolution) {
        switch (resolution->kind) {
            case MicSourceResolution::Kind::system:
                if (deps_.armPreroll) deps_.armPreroll(resolution->deviceID);
                debugLog("[T-033] mic source = system mic: " + resolution->name);
                micSource = 1;
                break;
            case MicSourceResolution::Kind::unavailable:
                if (deps_.disarmPreroll) deps_.disarmPreroll();
                notifyMicFallback(resolution->message);
                debugLog("[T-033] mic fallback -> device mic: " + resolution->message);
                break;
            case MicSourceResolution::Kind::device:
                if (deps_.disarmPreroll) deps_.disarmPreroll();
                break;
        }
    }

    const DeviceDisplayLanguage selected =
        deps_.selectedLanguage ? deps_.selectedLanguage() : selectedDeviceDisplayLanguage();
    const DeviceDisplayLanguage language = deviceConfigLanguage(link->memorizedDeviceName(), selected);
    const std::uint8_t flags = laboratoryProtocolFlags(*deps_.settings);
    const std::uint8_t voiceMode = 0;
    // The values go out twice, encoded in the frame and as plain arguments, so both have to come
    // from the same variables.
    link->sendV5Config(DeviceConfigurationFrameEncoder::encode(voiceMode, titles, micSource, language, flags),
                       voiceMode, titles.size(), micSource, language, flags);
}

void DeviceConfigPush::notifyMicFallback(const std::string& reason) {
    if (deps_.headless) {
        qInfo("[ui-test] skipped mic-fallback notification — headless");
        return;
    }
    post(AppL10n::tr("麦克风已回退"), AppL10n::tr("%@，已改用设备麦克风。", reason));
}

void DeviceConfigPush::notifyMicCaptureEmpty() {
    if (deps_.headless) {
        qInfo("[ui-test] skipped mic-capture-empty notification — headless");
        return;
    }
    post(AppL10n::tr("系统麦克风无音频输入"),
         AppL10n::tr("本次录音没有采到声音。请检查所选系统麦克风是否可用（蓝牙麦克风需 1-3 秒激活）。"));
}

// The callers check the headless mode first, so the notifier is not even looked up then.
void DeviceConfigPush::post(const std::string& title, const std::string& body) {
    Notifier* notifier = deps_.notifier ? deps_.notifier() : nullptr;
    if (!notifier) return;
    notifier->post(UserNotification{title, body, true});
}

}  // namespace kh
