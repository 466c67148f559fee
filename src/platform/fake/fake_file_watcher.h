#pragma once
// File watcher driven by the test: report() calls the callbacks whose watch covers the path (the
// file itself, or a watched folder it sits in directly).

#include <filesystem>
#include <map>

#include "platform/file_watcher.h"

namespace kh {

class FakeFileWatcher final : public FileWatcher {
public:
    std::map<WatchId, std::pair<std::string, std::function<void(const FileChange&)>>> watches;
    bool failWatches = false;

    WatchId watch(const std::string& path, std::function<void(const FileChange&)> onChange) override {
        if (failWatches || path.empty() || !onChange) return 0;
        watches[++lastId_] = {path, std::move(onChange)};
        return lastId_;
    }
    void unwatch(WatchId id) override { watches.erase(id); }

    bool watching(const std::string& path) const {
        for (const auto& [id, w] : watches)
            if (w.first == path) return true;
        return false;
    }

    void report(FileChange::Kind kind, const std::string& path) {
        const std::string parent = std::filesystem::path(path).parent_path().string();
        std::vector<WatchId> ids;
        for (const auto& [id, w] : watches)
            if (w.first == path || w.first == parent) ids.push_back(id);
        for (WatchId id : ids) {
            auto it = watches.find(id);
            if (it == watches.end()) continue;
            auto fn = it->second.second;
            fn(FileChange{kind, path});
        }
    }

private:
    WatchId lastId_ = 0;
};

}  // namespace kh
