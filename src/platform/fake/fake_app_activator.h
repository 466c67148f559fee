#pragma once
// Activation double.

#include <set>
#include <string>
#include <vector>

#include "platform/app_activator.h"
#include "platform/fake/fake_workspace.h"

namespace kh {

// Activation makes the app frontmost in the linked FakeWorkspace (when given). Every call is
// recorded in `calls` as "<operation> <argument>".
class FakeAppActivator final : public AppActivator {
public:
    explicit FakeAppActivator(FakeWorkspace* workspace = nullptr) : workspace_(workspace) {}
    bool isAvailable = true;
    std::vector<int> activatedPids;
    std::vector<std::string> activatedApps;
    std::set<std::string> running;          // apps with an open window (besides the workspace's)
    std::set<std::string> installed;        // apps launch() can start
    std::set<std::string> refused;          // running apps whose activation fails
    std::set<std::string> openableSchemes;  // link schemes with a handler ("codex", "claude")
    std::vector<std::string> calls;

    bool available() const override { return isAvailable; }
    bool activate(int pid) override {
        activatedPids.push_back(pid);
        return isAvailable && makeFront([pid](const RunningApp& a) { return a.pid == pid; });
    }
    bool activateApp(const std::string& appId) override {
        activatedApps.push_back(appId);
        return isAvailable && makeFront([&appId](const RunningApp& a) { return a.appId == appId; });
    }
    bool isRunning(const std::string& appId) override { return running.count(appId) > 0; }
    bool activateRunning(const std::string& appId) override {
        calls.push_back("activate " + appId);
        return running.count(appId) > 0 && refused.count(appId) == 0;
    }
    bool launch(const std::string& appId) override {
        calls.push_back("launch " + appId);
        return installed.count(appId) > 0;
    }
    bool openUrl(const std::string& url) override {
        calls.push_back("open " + url);
        const auto colon = url.find(':');
        return colon != std::string::npos && openableSchemes.count(url.substr(0, colon)) > 0;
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
