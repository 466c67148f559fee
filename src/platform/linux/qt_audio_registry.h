#pragma once
// Process-wide 32-bit ids for the sound server's input devices: each device id text gets one
// number the first time it is seen and keeps it for the life of the process (never 0).

#include <QAudioDevice>

#include <cstdint>
#include <optional>

namespace kh::audio_registry {

std::uint32_t idFor(const QByteArray& deviceId);
// The input device with that number among the current inputs; absent when it is gone.
std::optional<QAudioDevice> inputFor(std::uint32_t id);

}  // namespace kh::audio_registry
