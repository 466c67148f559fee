/*
 * Runs a real DeviceActionModeController with its surroundings replaced by objects a test can set
 * and inspect. A test fills in the starting values, calls make(), feeds events through send() and
 * then reads what the link and the keyboard recorded. The controller owns those doubles, while the
 * fixture keeps raw pointers to them that are valid only as long as that controller lives. Time
 * comes from one fake clock, which is both handed to the controller and installed as the global
 * instance.
 */
#pragma once
// The device action controller over recording doubles on virtual time: a link that keeps every
// presentation it is asked to send, a keyboard that keeps every key, a scripted workspace and
// now-playing reader, and a scene-mode store in a temporary folder.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/settings.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_app_activator.h"
#include "platform/fake/fake_workspace.h"
#include "scenes/actions/device_action_controller.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace kh::test {

// One record for four different calls, kept in a single list so that their order can be checked.
// The kind tells which fields count; the others keep their default values.
struct Sent {
    enum Kind { mode, exit, switcher, switcherExit } kind;
    DeviceActionModePresentation presentation;
    ApplicationSwitcherPresentation switcherPresentation;
    std::uint8_t requestID = 0;
};

class RecordingLink final : public SceneDeviceLink {
public:
    bool isPresent = true;
    std::uint8_t caps = 0x01;
    std::optional<std::string> name = std::string("Dialix-7F21");
    std::vector<Sent> sent;
    bool present() const override { return isPresent; }
    // An absent device reports no capabilities whatever caps holds: with caps 0x01 and isPresent
    // false the answer is 0. The remembered name does not depend on presence.
    std::uint8_t capabilities() const override { return isPresent ? caps : 0; }
    std::optional<std::string> memorizedDeviceName() const override { return name; }
    void sendActionMode(const DeviceActionModePresentation& p) override {
        sent.push_back({Sent::mode, p, {}, 0});
    }
    void sendActionModeExit() override { sent.push_back({Sent::exit, {}, {}, 0}); }
    void sendApplicationSwitcher(const ApplicationSwitcherPresentation& p) override {
        // The request id is copied out of the presentation so that a switcher and its exit can be
        // compared through the same field.
        sent.push_back({Sent::switcher, {}, p, p.requestID});
    }
    void sendApplicationSwitcherExit(std::uint8_t id) override {
        sent.push_back({Sent::switcherExit, {}, {}, id});
    }
};

class RecordingKeys final : public SceneKeyOutput {
public:
    std::vector<std::string> log;  // "key 126+0x0", "media 1", "hold down", "hold up"
    bool trusted = true;
    void pressKeyCombo(std::uint16_t code, std::uint64_t mods) override {
        // The longest text is 28 characters, from a five-digit code and sixteen hex digits, so 48
        // bytes hold it with its terminator.
        char buf[48];
        std::snprintf(buf, sizeof buf, "key %u+0x%llx", unsigned(code),
                      static_cast<unsigned long long>(mods));
        log.push_back(buf);
    }
    void pressMediaKey(MediaKey key) override { log.push_back("media " + std::to_string(int(key))); }
    // Only reports the flag. The key methods record regardless of it, so a key sent without trust
    // shows up in the log.
    bool ensureTrusted(const char*) override { return trusted; }
    void holdSwitcherKey(bool down) override { log.push_back(down ? "hold down" : "hold up"); }
};

class ScriptedNowPlaying final : public NowPlayingReader {
public:
    std::optional<MusicNowPlayingMetadata> track;
    int reads = 0;
    // Counts each call, also one that finds no track, so a test can tell how often the controller
    // looked.
    std::optional<MusicNowPlayingMetadata> read() override {
        ++reads;
        return track;
    }
};

class SceneControllerTest : public ::testing::Test {
protected:
    SceneControllerTest() { Clock::setInstance(&clock); }
    // The controller goes while the clock, the store and the other members it points to are still
    // alive. The global instance is cleared next, before the clock it refers to is destroyed.
    ~SceneControllerTest() override {
        controller.reset();
        Clock::setInstance(nullptr);
    }

    // Not called by the constructor, because caps, deviceName, apps and readOffMainThread are
    // taken over at this point. Set them before the call; afterwards change the doubles through
    // link and workspace.
    void make() {
        store = std::make_unique<SceneModeStore>(settings, dir.path() / "scene-modes.json");
        DeviceActionControllerDeps deps;
        deps.sceneModes = store.get();
        auto l = std::make_unique<RecordingLink>();
        link = l.get();
        link->caps = caps;
        link->name = deviceName;
        deps.link = std::move(l);
        auto k = std::make_unique<RecordingKeys>();
        keys = k.get();
        deps.keys = std::move(k);
        auto w = std::make_unique<FakeWorkspace>();
        workspace = w.get();
        workspace->apps = apps;
        deps.workspace = std::move(w);
        auto a = std::make_unique<FakeAppActivator>();
        activator = a.get();
        deps.apps = std::move(a);
        auto n = std::make_unique<ScriptedNowPlaying>();
        nowPlaying = n.get();
        deps.nowPlaying = std::move(n);
        deps.clock = &clock;
        // Reads the member at each call, so a test may change the language while the controller
        // runs.
        deps.selectedLanguage = [this] { return selected; };
        // Goes into the same log as the keys, which lets a test check the order of the two.
        deps.bringChatGPTToFront = [this] { keys->log.push_back("bring ChatGPT forward"); };
        deps.ownAppId = "kestreliahost";
        deps.readOffMainThread = readOffMainThread;
        deps.accessibility = &accessibility;
        controller = std::make_unique<DeviceActionModeController>(std::move(deps));
    }

    void send(std::uint8_t context, DeviceActionControl control, DeviceActionGesture gesture,
              std::int8_t delta = 0) {
        controller->handle(DeviceActionEvent{context, control, gesture, delta});
    }
    // An exit becomes 0, so token 3, an exit and token 16 give {3, 0, 16}. Switcher records are
    // not left out: they add the token of their default presentation.
    std::vector<std::uint8_t> sentTokens() const {
        std::vector<std::uint8_t> out;
        for (const auto& s : link->sent)
            out.push_back(s.kind == Sent::exit ? 0 : s.presentation.token);
        return out;
    }

    // Declared first and so destroyed last, after the store whose file lies in it.
    TempDir dir;
    LogCapture log;
    FakeClock clock;
    SettingsStore settings{std::filesystem::path{}};
    std::uint8_t caps = 0x01;
    std::optional<std::string> deviceName = std::string("Dialix-7F21");
    DeviceDisplayLanguage selected = DeviceDisplayLanguage::english;
    std::vector<RunningApp> apps;
    // Where the track is read (in place when empty).
    std::function<void(NowPlayingRead, NowPlayingDone)> readOffMainThread;
    FakeAccessibility accessibility;  // no focused application until a test gives one
    std::unique_ptr<SceneModeStore> store;
    std::unique_ptr<DeviceActionModeController> controller;
    RecordingLink* link = nullptr;
    RecordingKeys* keys = nullptr;
    FakeWorkspace* workspace = nullptr;
    FakeAppActivator* activator = nullptr;
    ScriptedNowPlaying* nowPlaying = nullptr;
};

}  // namespace kh::test
