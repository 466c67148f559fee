#pragma once
// The configuration push of a protocol-5 device (voice mode, the stored prompts' titles, the
// microphone source, the display language, the laboratory flags) and the two notices about the
// computer microphone. Resolving the microphone source also arms or disarms the microphone
// preroll, so every change of the microphone situation goes through pushV5Config.

#include "device/device_types.h"
#include "voice/voice_types.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kh {

class BLEManager;
class Notifier;
class SettingsStore;

using DialixPrompt = std::map<std::string, std::string>;

// The setting "dialixPrompts" as a list of text-to-text dictionaries; a missing key or a value of
// any other shape (also one entry of another shape) is an empty list.
std::vector<DialixPrompt> loadDialixPrompts(const SettingsStore& settings);
// The "title" of every stored prompt that has one (also an empty one), in order.
std::vector<std::string> loadDialixPromptTitles(const SettingsStore& settings);
// A remembered device whose name, lower-cased, begins with "tonewand" or "kestreliatonewand"
// gets the selected language; every other device (and none) Simplified Chinese.
DeviceDisplayLanguage deviceConfigLanguage(const std::optional<std::string>& memorizedDeviceName,
                                           DeviceDisplayLanguage selected);
// The laboratory flags byte from the two stored switches.
std::uint8_t laboratoryProtocolFlags(const SettingsStore& settings);

struct DeviceConfigPushDeps {
    SettingsStore* settings = nullptr;  // required
    std::function<BLEManager*()> deviceLink;
    // The voice manager's microphone source resolved now; none without a voice manager.
    std::function<std::optional<MicSourceResolution>()> resolveMicSource;
    std::function<void(std::uint32_t deviceId)> armPreroll;
    std::function<void()> disarmPreroll;
    std::function<Notifier*()> notifier;  // none: notices are dropped
    bool headless = false;                // the headless UI-test mode: no notices, a log line instead
    // The selected device display language; selectedDeviceDisplayLanguage() when empty.
    std::function<DeviceDisplayLanguage()> selectedLanguage;
};

class DeviceConfigPush {
public:
    explicit DeviceConfigPush(DeviceConfigPushDeps deps);

    // Nothing unless the device link exists and is connected; otherwise resolves the microphone
    // source (arming or disarming the preroll) and sends the configuration frame (the link
    // writes it only to a protocol-5 device).
    void pushV5Config();
    // "麦克风已回退" with the reason.
    void notifyMicFallback(const std::string& reason);
    // "系统麦克风无音频输入": a recording from the computer microphone came out empty.
    void notifyMicCaptureEmpty();

private:
    void post(const std::string& title, const std::string& body);

    DeviceConfigPushDeps deps_;
};

}  // namespace kh
