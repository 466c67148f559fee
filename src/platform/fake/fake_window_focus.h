#pragma once
// A window focus the test moves by hand. activate() records the request; whether it also makes
// the window active (and tells the observers) is up to the test.

#include "platform/window_focus.h"

#include <map>
#include <vector>

namespace kh {

class FakeWindowFocus final : public WindowFocus {
public:
    bool isAvailable = true;
    bool activateSucceeds = true;
    bool activationFollowsRequest = false;  // activate() at once makes the window active
    std::optional<FocusedWindow> active;
    std::vector<FocusedWindow> activateRequests;

    bool available() const override { return isAvailable; }
    std::optional<FocusedWindow> activeWindow() override { return active; }
    bool activate(const FocusedWindow& window) override {
        activateRequests.push_back(window);
        if (!activateSucceeds) return false;
        if (activationFollowsRequest) setActive(window);
        return true;
    }
    int addActivationObserver(Observer observer) override {
        observers_[++lastHandle_] = std::move(observer);
        return lastHandle_;
    }
    void removeActivationObserver(int handle) override { observers_.erase(handle); }

    // Makes `window` the active one and tells every observer, as the window manager would.
    void setActive(const FocusedWindow& window) {
        active = window;
        const auto copy = observers_;
        for (const auto& [handle, observer] : copy)
            if (observers_.count(handle)) observer(window);
    }
    std::size_t observerCount() const { return observers_.size(); }

private:
    std::map<int, Observer> observers_;
    int lastHandle_ = 0;
};

}  // namespace kh
