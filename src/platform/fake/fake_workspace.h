#pragma once
// Running applications and activation as the test describes them.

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
};

// Activation makes the app frontmost in the linked FakeWorkspace (when given).
class FakeAppActivator final : public AppActivator {
public:
    explicit FakeAppActivator(FakeWorkspace* workspace = nullptr) : workspace_(workspace) {}
    bool isAvailable = true;
    std::vector<int> activatedPids;
    std::vector<std::string> activatedApps;

    bool available() const override { return isAvailable; }
    bool activate(int pid) override {
        activatedPids.push_back(pid);
        return isAvailable && makeFront([pid](const RunningApp& a) { return a.pid == pid; });
    }
    bool activateApp(const std::string& appId) override {
        activatedApps.push_back(appId);
        return isAvailable && makeFront([&appId](const RunningApp& a) { return a.appId == appId; });
    }

private:
    template <typename Pred>
    bool makeFront(Pred pred) {
        if (!workspace_) return true;
        bool found = false;
        for (const auto& a : workspace_->apps) found = found || pred(a);
        if (!found) return false;
        for (auto& a : workspace_->apps) a.active = pred(a);
        return true;
    }
    FakeWorkspace* workspace_;
};

}  // namespace kh
