#pragma once
// The scene-mode store in a temporary folder: documents built from records, the files beside the
// document, and modes of a chosen written size (long binding lists) for the size limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/settings.h"
#include "scenes/scene_mode_store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace kh::test {

class SceneStoreTest : public ::testing::Test {
public:
    SceneStoreTest() {
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("en"));
    }
    ~SceneStoreTest() override { SettingsStore::setStandard(nullptr); }

    std::unique_ptr<SceneModeStore> open() { return std::make_unique<SceneModeStore>(settings, file); }
    static std::vector<std::string> ids(const SceneModeStore& s) {
        std::vector<std::string> out;
        for (const auto& m : s.modes())
            out.push_back(m.id);
        return out;
    }
    // Files beside the document whose names start with `prefix`.
    std::vector<std::filesystem::path> aside(const std::string& prefix) const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
            if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
        return out;
    }
    static std::string uuid(int n) {
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
        return id;
    }
    static SceneModeDefinition custom(std::string id, std::string title, std::int64_t order = 10) {
        SceneModeDefinition m;
        m.id = std::move(id);
        m.order = order;
        m.copy.english = {std::move(title), {"B", "C", "D"}};
        return m;
    }
    // Pretty printed as the store writes, or compact as another program may.
    static std::string document(const std::vector<SceneModeDefinition>& modes, std::int64_t version = 1,
                                bool compact = true) {
        SceneModeDocument doc;
        doc.schemaVersion = version;
        doc.modes = modes;
        return compact ? toJson(doc).dump() : toJson(doc).dump(2);
    }
    void write(const std::filesystem::path& p, const std::string& bytes) {
        std::filesystem::create_directories(p.parent_path());
        ASSERT_TRUE(writeFileAtomically(p, bytes).ok);
    }
    // The mode as the store will write it (names filled, copy normalised).
    static SceneModeDefinition repaired(const SceneModeDefinition& mode) {
        for (auto& m : SceneModeStore::sanitized({mode}))
            if (m.id == mode.id) return m;
        return mode;
    }
    // Custom mode number `n` whose written form is just under `bytes` (within one binding when
    // `tight`), made of bindings no other mode holds. Every other binding has no name: the store
    // fills it in.
    static SceneModeDefinition sized(int n, std::size_t bytes = SceneModeStore::kMaxModeBytes,
                                     bool tight = true) {
        SceneModeDefinition m = custom(uuid(n), "Mode " + std::to_string(n), n);
        const auto add = [&m, n](int count) {
            for (int i = 0; i < count; ++i) {
                const int k = int(m.appBindings.size());
                char id[64];
                std::snprintf(id, sizeof id, "org.example.m%02d.application-%06d", n, k);
                m.appBindings.push_back({id, k % 2 ? "Application " + std::to_string(k) : std::string()});
            }
        };
        const std::size_t empty = SceneModeStore::writtenBytes(repaired(m));
        add(100);
        const std::size_t per = (SceneModeStore::writtenBytes(repaired(m)) - empty) / 100 + 1;
        const std::size_t goal = bytes - 64;  // room for a longer `order`
        if (goal > empty) add(int((goal - empty) / per) - 100);
        for (std::size_t written = SceneModeStore::writtenBytes(repaired(m));
             written > goal && !m.appBindings.empty(); written = SceneModeStore::writtenBytes(repaired(m)))
            m.appBindings.resize(m.appBindings.size() -
                                 std::min(m.appBindings.size(), (written - goal) / per + 1));
        while (tight) {
            add(1);
            if (SceneModeStore::writtenBytes(repaired(m)) <= goal) continue;
            m.appBindings.pop_back();
            break;
        }
        return m;
    }

    TempDir dir;
    LogCapture log;
    std::filesystem::path file = dir.path() / "SceneModes" / "scene-modes.json";
    std::filesystem::path backup = dir.path() / "SceneModes" / "scene-modes.json.backup";
    SettingsStore settings{std::filesystem::path{}};
};

}  // namespace kh::test
