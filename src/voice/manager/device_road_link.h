#pragma once
// The device road's view of the device link (BLEManager): Button A's audio callbacks, the
// stream's facts and the reports back to the device. Every call does nothing once the link is
// gone.

#include "voice/manager/voice_ports.h"

#include <memory>

namespace kh {

class BLEManager;

std::unique_ptr<DeviceVoiceLink> makeBleVoiceLink(BLEManager& link);

}  // namespace kh
