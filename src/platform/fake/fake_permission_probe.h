#pragma once
// A scriptable permission probe: answers set by the test (any thread may read them), an optional
// delay that stands for a slow peer, and a count of the calls.

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/permission_probe.h"

namespace kh {

class FakePermissionProbe final : public PermissionProbe {
public:
    std::atomic<bool> trusted{false};
    std::atomic<bool> microphone{false};
    std::atomic<bool> notifications{false};
    std::atomic<int> delayMs{0};
    std::atomic<int> calls{0};
    bool gnome = true;

    bool accessibilityTrusted() override { return answer(trusted); }
    bool microphoneAvailable() override { return answer(microphone); }
    bool notificationServiceOwned() override { return answer(notifications); }
    std::optional<std::vector<std::string>> settingsPanelCommand(PermissionKind kind) const override {
        return gnomeSettingsPanelCommand(kind, gnome ? "ubuntu:GNOME" : "KDE", true);
    }

private:
    bool answer(const std::atomic<bool>& value) {
        ++calls;
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        return value.load();
    }
};

}  // namespace kh
