#pragma once
// Running applications as the test describes them.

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
}  // namespace kh
