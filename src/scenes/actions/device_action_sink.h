#pragma once
// Where the pad's scene-mode action events go: the device action controller, as far as the
// device road forwards to it.

#include "device/device_action.h"

namespace kh {

class DeviceActionSink {
public:
    virtual ~DeviceActionSink() = default;
    virtual void handle(const DeviceActionEvent& event) = 0;
    // Ends an open application switcher, a held modifier key and the like.
    virtual void stopTransientActions() = 0;
};

}  // namespace kh
