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
    // Custom mode number `n` whose written form is just under `bytes` (within one binding), made of
    // bindings no other mode holds. Every other binding has no name: the store fills it in.
    //
    // Each binding adds the same framing to the written form plus its two texts (ASCII, nothing to
    // escape; an empty name becomes the identifier): the framing is measured once, the bindings
    // are then counted up without encoding the growing mode again, and the result is measured once.
    static SceneModeDefinition sized(int n, std::size_t bytes = SceneModeStore::kMaxModeBytes) {
        SceneModeDefinition m = custom(uuid(n), "Mode " + std::to_string(n), n);
        const auto binding = [n](int k) {
            char id[64];
            std::snprintf(id, sizeof id, "org.example.m%02d.application-%06d", n, k);
            return SceneModeAppReference{id, k % 2 ? "Application " + std::to_string(k) : std::string()};
        };
        const auto texts = [](const SceneModeAppReference& a) {
            return a.bundleIdentifier.size() + (a.appName.empty() ? a.bundleIdentifier : a.appName).size();
        };
        const std::size_t goal = bytes - 64;  // room for a longer `order`
        m.appBindings = {binding(0)};
        const std::size_t one = SceneModeStore::writtenBytes(repaired(m));
        m.appBindings.push_back(binding(1));
        std::size_t written = SceneModeStore::writtenBytes(repaired(m));
        const std::size_t framing = written - one - texts(m.appBindings[1]);
        for (int k = 2;; ++k) {
            const SceneModeAppReference next = binding(k);
            if (written + framing + texts(next) > goal) break;
            written += framing + texts(next);
            m.appBindings.push_back(next);
        }
        EXPECT_EQ(SceneModeStore::writtenBytes(repaired(m)), written) << "the framing of a binding changed";
        return m;
    }

    TempDir dir;
    LogCapture log;
    std::filesystem::path file = dir.path() / "SceneModes" / "scene-modes.json";
    std::filesystem::path backup = dir.path() / "SceneModes" / "scene-modes.json.backup";
    SettingsStore settings{std::filesystem::path{}};
};

}  // namespace kh::test
