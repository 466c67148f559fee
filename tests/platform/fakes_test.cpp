// The doubles behave like the ports they stand in for where callers rely on it.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "base/atomic_file.h"
#include "platform/fake/fake_app_activator.h"
#include "platform/fake/fake_audio_devices.h"
#include "platform/fake/fake_audio_input.h"
#include "platform/fake/fake_file_watcher.h"
#include "platform/fake/fake_global_hotkey.h"
#include "platform/fake/fake_http_client.h"
#include "platform/fake/fake_synthetic_input.h"
#include "platform/fake/fake_tray_icon.h"
#include "platform/fake/fake_workspace.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace kh {
namespace {

// Drives each test double directly and compares what its callbacks and return values give with
// what callers of the real port rely on. Most doubles stand alone, but two pairs are wired by
// pointer: synthetic input feeds its keys to the hotkey fake, and the activator changes the
// workspace fake. Reported changes, keys and samples are checked straight after the call, while
// the tray's show callback and the HTTP coroutines need to be waited for.
TEST(FakeTrayIcon, TriggersEntriesByTitleAndShowsOnceQueued) {
    FakeTrayIcon tray;
    int quits = 0;
    // The disabled entry has a callback too, so its refusal below comes from the flag and not from
    // a missing action. The separator has an empty title, which titles() lists as "-".
    tray.setMenu({{TrayMenuEntry::Kind::action, "设置", false, [] {}},
                  {TrayMenuEntry::Kind::separator, "", true, {}},
                  {TrayMenuEntry::Kind::action, "退出", true, [&] { ++quits; }}});
    EXPECT_EQ(tray.titles(), (std::vector<std::string>{"设置", "-", "退出"}));
    EXPECT_TRUE(tray.trigger("退出"));
    EXPECT_FALSE(tray.trigger("设置"));  // disabled
    EXPECT_FALSE(tray.trigger("missing"));
    EXPECT_EQ(quits, 1);

    int shown = 0;
    tray.show([&] { ++shown; });
    tray.show([&] { ++shown; });
    // Neither call runs its callback inside show(); the count moves only during the wait below.
    EXPECT_EQ(shown, 0);
    ASSERT_TRUE(test::waitUntil([&] { return shown == 1; }));
}

TEST(FakeHttpClient, ScriptedRoutesDownloadsAndLimits) {
    test::TempDir tmp;
    FakeHttpClient http;
    http.route("GET", "https://h/manifest.json", 200, R"({"v":1})");
    // Progress carries the running total, not the size of each piece: the 7-byte body in chunks of
    // 3 gives 3, 6 and then 7.
    http.progressChunk = 3;
    HttpRequest req;
    req.url = "https://h/manifest.json";
    EXPECT_EQ(QCoro::waitFor(http.send(req)).body, R"({"v":1})");

    std::vector<std::int64_t> seen;
    const auto dest = (tmp.path() / "m.json").string();
    ASSERT_TRUE(QCoro::waitFor(http.download(req, dest, [&](DownloadProgress p) {
                    seen.push_back(p.received);
                })).ok());
    EXPECT_EQ(readWholeFile(dest), R"({"v":1})");
    EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 6, 7}));

    // The same 7-byte body is now over the limit, so the route that worked above fails.
    req.maxResponseBytes = 3;
    EXPECT_EQ(QCoro::waitFor(http.send(req)).error, HttpError::tooLarge);
    HttpRequest other;
    // A URL without a route fails as a network error, not as an HTTP status.
    other.url = "https://h/other";
    EXPECT_EQ(QCoro::waitFor(http.send(other)).error, HttpError::network);
    // Failed requests are recorded as well: one send, one download, one too large, one without a
    // route.
    EXPECT_EQ(http.requests.size(), 4u);
}

TEST(FakeFileWatcher, DeliversToFileAndFolderWatches) {
    FakeFileWatcher watcher;
    std::vector<std::string> file, folder;
    const WatchId f = watcher.watch("/d/a.json", [&](const FileChange& c) { file.push_back(c.path); });
    watcher.watch("/d", [&](const FileChange& c) { folder.push_back(c.path); });
    watcher.report(FileChange::Kind::modified, "/d/a.json");
    watcher.report(FileChange::Kind::created, "/d/b.json");
    watcher.unwatch(f);
    // With the file watch gone, only the folder watch hears of the removal, hence one entry
    // against three.
    watcher.report(FileChange::Kind::removed, "/d/a.json");
    EXPECT_EQ(file, (std::vector<std::string>{"/d/a.json"}));
    EXPECT_EQ(folder, (std::vector<std::string>{"/d/a.json", "/d/b.json", "/d/a.json"}));
}

TEST(FakeInput, OwnKeysReachTheHotkeyMarkedAsOwn) {
    FakeGlobalHotkey hotkeys;
    FakeSyntheticInput input(&hotkeys);
    std::vector<HotkeyEvent> events;
    ASSERT_NE(hotkeys.registerHotkey({18, 0}, [&](const HotkeyEvent& e) { events.push_back(e); }), 0u);
    hotkeys.key(18, 0, true);
    // One postKey() makes a press and a release, so with the physical press above there are three
    // events.
    input.postKey(18, 0);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_FALSE(events[0].fromOwnInput);
    EXPECT_TRUE(events[1].fromOwnInput && events[1].pressed);
    EXPECT_TRUE(events[2].fromOwnInput && !events[2].pressed);
}

TEST(FakeAudioInput, DeliversChunksOnlyWhileCapturing) {
    FakeAudioInput mic;
    mic.chunkSamples = 4;
    std::vector<std::size_t> sizes;
    EXPECT_FALSE(mic.play({1, 2, 3}));
    ASSERT_TRUE(mic.start(0, [&](std::span<const std::int16_t> s) { sizes.push_back(s.size()); }).ok);
    EXPECT_TRUE(mic.play(std::vector<std::int16_t>(10, 7)));
    // Ten samples in chunks of 4 leave a short last chunk of 2, which is delivered and not held
    // back.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 2}));
    mic.stop();
    mic.perm = MicPermission::denied;
    EXPECT_FALSE(mic.start(0, [](std::span<const std::int16_t>) {}).ok);
}

TEST(FakeWorkspace, ActivationChangesTheFrontmostApp) {
    FakeWorkspace ws;
    ws.apps = {{10, "com.apple.Terminal", "Terminal", true}, {20, "com.microsoft.VSCode", "Code", false}};
    FakeAppActivator activator(&ws);
    EXPECT_TRUE(activator.activate(20));
    EXPECT_EQ(ws.frontmostApp()->pid, 20);
    // A failed activation leaves the frontmost app as it was.
    EXPECT_FALSE(activator.activateApp("com.unknown"));
    EXPECT_EQ(ws.frontmostApp()->pid, 20);
}

}  // namespace
}  // namespace kh
