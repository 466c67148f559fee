#pragma once
// Records posted notifications; authorisation is whatever the test sets.

#include <vector>

#include "platform/notifier.h"

namespace kh {

class FakeNotifier final : public Notifier {
public:
    bool authorized = true;
    int authorizationRequests = 0;
    std::vector<UserNotification> posted;

    QCoro::Task<bool> requestAuthorization() override {
        ++authorizationRequests;
        co_return authorized;
    }
    void post(const UserNotification& notification) override {
        if (authorized) posted.push_back(notification);
    }
};

}  // namespace kh
