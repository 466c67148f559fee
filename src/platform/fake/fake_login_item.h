/*
 * Keeps the registration state in a field that registering and unregistering switch, with a
 * one-shot failure the test can arm.
 */
#pragma once
// Login item in memory.

#include "platform/login_item.h"

namespace kh {

class FakeLoginItem final : public LoginItem {
public:
    LoginItemStatus state = LoginItemStatus::notRegistered;
    bool failNext = false;
    int registerCalls = 0;
    int unregisterCalls = 0;

    LoginItemStatus status() const override { return state; }
    LoginItemResult registerItem() override {
        ++registerCalls;
        // The exchange stands first so that failNext is used up even when the state is
        // unavailable. A failed call still counts and leaves the state alone.
        if (std::exchange(failNext, false) || state == LoginItemStatus::unavailable) return {false, "failed"};
        state = LoginItemStatus::enabled;
        return {true, {}};
    }
    LoginItemResult unregisterItem() override {
        ++unregisterCalls;
        if (std::exchange(failNext, false) || state == LoginItemStatus::unavailable) return {false, "failed"};
        state = LoginItemStatus::notRegistered;
        return {true, {}};
    }
};

}  // namespace kh
