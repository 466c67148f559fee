#pragma once
// Running applications as the test describes them.

#include <functional>
#include <vector>

#include "platform/workspace.h"

namespace kh {

class FakeWorkspace final : public Workspace {
public:
    bool isAvailable = true;
    std::vector<RunningApp> apps;  // the entry with `active` set is the frontmost one
    std::vector<std::string> openedUrls;
    bool openSucceeds = true;

    bool available() const override { return isAvailable; }
    std::vector<RunningApp> runningApps() override { return apps; }
    std::optional<RunningApp> frontmostApp() override {
        for (const auto& a : apps)
            if (a.active) return a;
        return std::nullopt;
    }
    bool openUrl(const std::string& url) override {
        openedUrls.push_back(url);
        return openSucceeds;
    }
    std::vector<std::string> windowOrder;  // front to back
    std::vector<int> activated;            // pids asked to come forward
    std::function<void(const RunningApp&)> observer;
    std::vector<std::string> windowOrderedAppIds() override { return windowOrder; }
    bool activate(int pid) override {
        activated.push_back(pid);
        for (auto& a : apps)
            a.active = a.pid == pid;
        return true;
    }
    void setActivationObserver(std::function<void(const RunningApp&)> o) override { observer = std::move(o); }
    // The test's activation notice.
    void becomeActive(int pid) {
        for (auto& a : apps)
            a.active = a.pid == pid;
        if (const auto f = frontmostApp(); f && observer) observer(*f);
    }
};
}  // namespace kh
