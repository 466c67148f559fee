#pragma once
// User notifications (org.freedesktop.Notifications on Linux). Everything is best effort: when no
// notification service answers, requests report false and posts are dropped.

#include <QCoro/QCoroTask>

#include <memory>
#include <string>

namespace kh {

struct UserNotification {
    std::string title;
    std::string body;
    bool sound = false;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Asks for permission to post (alert and sound). On Linux: whether a service answers.
    virtual QCoro::Task<bool> requestAuthorization() = 0;
    virtual void post(const UserNotification& notification) = 0;
};

std::unique_ptr<Notifier> makeNotifier();  // linux/ adapter

}  // namespace kh
