#pragma once
// The callbacks through which other subsystems receive what a device sends. Each is optional and
// called only when set, on the main thread; the link never waits for a callback's work.

#include <cstdint>
#include <functional>
#include <vector>

#include "device/device_action.h"

namespace kh {

struct LinkCallbacks {
    std::function<void()> onDeviceReadyV5;
    std::function<void(std::uint8_t index)> onPromptSelect;
    std::function<void(std::uint8_t requestId)> onPromptRecommendationRequest;
    std::function<void(std::uint8_t requestId, std::uint8_t index)> onDynamicPromptSelect;
    std::function<void(std::uint8_t requestId)> onInputAssistantRequest;
    std::function<void(std::uint8_t requestId, std::uint8_t operation)> onInputAssistantAction;
    std::function<void(std::uint8_t sessionIndex)> onExclusiveToggle;
    std::function<void(std::uint8_t mode)> onDeviceModeChange;
    std::function<void(const DeviceActionEvent&)> onDeviceAction;
    std::function<void(const std::vector<std::int16_t>&)> onPCMChunk;
    std::function<void(float level)> onLevel;
    std::function<void(const std::vector<std::uint8_t>& wav)> onAudioReady;
    std::function<void()> onAudioStreamAborted;
    std::function<void(std::uint8_t command)> onControlCommand;
    std::function<void(std::uint8_t buttonId)> onAudioStreamStarted;
    std::function<void()> onStatusRequestFromDevice;
    std::function<void()> onPTTStart;
    std::function<void()> onPTTStop;
    std::function<void(const std::vector<std::uint8_t>& frame)> onApprovalResponse;
};

}  // namespace kh
