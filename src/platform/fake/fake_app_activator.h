#pragma once
// Activation double.

#include <string>
#include <vector>

#include "platform/app_activator.h"
#include "platform/fake/fake_workspace.h"

namespace kh {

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
        for (const auto& a : workspace_->apps)
            found = found || pred(a);
        if (!found) return false;
        for (auto& a : workspace_->apps)
            a.active = pred(a);
        return true;
    }
    FakeWorkspace* workspace_;
};

}  // namespace kh
