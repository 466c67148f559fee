// The playing track over MPRIS with a fake player on a private session bus: each reading and its
// diagnostic (logged once per change), and the music scene's frames following the track.

#include "scenes/actions/mpris_now_playing.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>

#include "platform/private_bus.h"
#include "scene_controller_fixture.h"
#include "support/test_files.h"
#include "support/wait_until.h"

namespace kh {
namespace {

using test::Sent;

// Adds to the base fixture a message bus of its own, a connection to it and a Python process that
// plays the part of the music player. The player takes its state from a JSON file, so a test
// changes the track by rewriting that file through state(). Both tests write it before
// startPlayer().
class NowPlayingMpris : public test::SceneControllerTest {
protected:
    void SetUp() override {
        if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not installed";
        // execute() gives a negative value when the interpreter cannot be started or crashes, so
        // this one comparison covers a missing Python as well as a missing module.
        if (QProcess::execute("/usr/bin/python3", {"-c", "import dbus, gi"}) != 0)
            GTEST_SKIP() << "python3-dbus or python3-gi is not installed";
        connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "kh-now-playing-test"));
        ASSERT_TRUE(connection->isConnected());
    }
    // Runs after a skipped SetUp too, so it has to cope with a player that was never started and a
    // connection that is still null.
    void TearDown() override {
        if (player.state() != QProcess::NotRunning) {
            player.kill();
            player.waitForFinished(5000);
        }
        // Qt keeps connections by name and closes one only when no QDBusConnection object refers
        // to it, so the handle goes before the disconnect. A name left in use would hand the next
        // test the old connection instead of one to its own bus.
        connection.reset();
        QDBusConnection::disconnectFromBus("kh-now-playing-test");
    }
    void state(const std::string& json) { test::writeFile(stateFile(), json); }
    std::filesystem::path stateFile() const { return dir.path() / "player.json"; }
    // A started process is not yet a player on the bus, so the wait is for the ready file whose
    // path is passed as the last argument. A failed ASSERT here leaves only this function, not the
    // calling test.
    void startPlayer() {
        const auto ready = dir.path() / "player.ready";
        player.setProgram("/usr/bin/python3");
        player.setArguments({QString::fromUtf8(KH_SOURCE_DIR "/tests/scenes/fake_mpris_player.py"), "khfake",
                             QString::fromStdString(stateFile().string()),
                             QString::fromStdString(ready.string())});
        player.start();
        ASSERT_TRUE(player.waitForStarted(5000));
        ASSERT_TRUE(
            test::waitUntil([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(15)));
    }
    // Counts whole-line matches over everything captured so far, so the expected numbers in a test
    // add up from step to step.
    int logged(const std::string& line) const {
        int n = 0;
        for (const auto& l : log.lines())
            if (l == line) ++n;
        return n;
    }

    test::PrivateBus bus;
    std::unique_ptr<QDBusConnection> connection;
    QProcess player;
};

TEST_F(NowPlayingMpris, ReadingsAndDiagnostics) {
    auto reader = makeMprisNowPlayingReader(*connection);
    EXPECT_FALSE(reader->read());
    EXPECT_FALSE(reader->read());
    EXPECT_EQ(logged("[music-now-playing] Music is not running"), 1);

    state(R"({"status": "Playing", "title": "  Song \n", "artists": ["Ann", "Bo"]})");
    startPlayer();
    // Surrounding white space is trimmed from the title and the artists are joined with a comma
    // and a space. The second, equal reading must add no log line.
    EXPECT_EQ(reader->read(), (MusicNowPlayingMetadata{"Song", "Ann, Bo"}));
    EXPECT_EQ(reader->read(), (MusicNowPlayingMetadata{"Song", "Ann, Bo"}));
    EXPECT_EQ(logged("[music-now-playing] Now-playing metadata available"), 1);

    // The status decides here: a stopped player has no current track even though a title is still
    // given.
    state(R"({"status": "Stopped", "title": "Song"})");
    EXPECT_FALSE(reader->read());
    EXPECT_EQ(logged("[music-now-playing] Music returned no current track"), 1);
    // A title of one space is empty once trimmed, which has its own diagnostic. Paused alone does
    // not rule a track out.
    state(R"({"status": "Paused", "title": " "})");
    EXPECT_FALSE(reader->read());
    EXPECT_EQ(logged("[music-now-playing] Music returned an empty track title"), 1);
    // A title that is absent counts as no track, not as an empty title. The count rises to 2
    // because the empty-title diagnostic came in between, so this is a change again.
    state(R"({"status": "Paused"})");
    EXPECT_FALSE(reader->read());
    EXPECT_EQ(logged("[music-now-playing] Music returned no current track"), 2);
}

TEST_F(NowPlayingMpris, MusicSceneFollowsTheTrack) {
    deviceName = "Tonewand-3C08";
    apps = {{10, "com.apple.music", "Music", true}};
    state(R"({"status": "Playing", "title": "First", "artists": ["Ann"]})");
    startPlayer();
    // Needed for the scene-mode store, which the second controller below shares.
    make();
    // The scripted reader is replaced by the one over the private bus.
    DeviceActionControllerDeps deps;
    deps.sceneModes = store.get();
    auto l = std::make_unique<test::RecordingLink>();
    // The pointer is taken before ownership moves to the controller. Only link is renewed: the
    // fixture's other raw pointers still refer to doubles given to the first controller, so they
    // must not be used once it is replaced.
    link = l.get();
    link->name = deviceName;
    deps.link = std::move(l);
    deps.workspace = std::make_unique<FakeWorkspace>();
    static_cast<FakeWorkspace*>(deps.workspace.get())->apps = apps;
    deps.nowPlaying = makeMprisNowPlayingReader(*connection);
    deps.clock = &clock;
    deps.selectedLanguage = [this] { return selected; };
    controller = std::make_unique<DeviceActionModeController>(std::move(deps));

    send(0, DeviceActionControl::dialD, DeviceActionGesture::holdStart);
    clock.advance(Millis(0));
    ASSERT_EQ(link->sent.size(), 2u);  // the scene, then the track
    EXPECT_EQ(link->sent[1].presentation.lines[0], "First");
    EXPECT_EQ(link->sent[1].presentation.lines[1], "Ann");
    clock.advance(Millis(2000));  // the same track: nothing
    EXPECT_EQ(link->sent.size(), 2u);
    state(R"({"status": "Playing", "title": "Second", "artists": ["Bo"]})");
    // One second of virtual time is enough for the changed file to be read and sent as one more
    // frame.
    clock.advance(Millis(1000));
    ASSERT_EQ(link->sent.size(), 3u);
    EXPECT_EQ(link->sent[2].presentation.lines[0], "Second");
    // The controller asks for the language through the callback, so no event is needed: the next
    // second brings a frame with the new title although the track is the same.
    selected = DeviceDisplayLanguage::traditionalChinese;
    clock.advance(Millis(1000));
    ASSERT_EQ(link->sent.size(), 4u);
    EXPECT_EQ(link->sent[3].presentation.title, "音樂播放模式");
    clock.advance(Millis(3000));
    EXPECT_EQ(link->sent.size(), 4u);
    // Going from First to Second changes the track but not the diagnostic, so the line is still
    // there once.
    EXPECT_EQ(logged("[music-now-playing] Now-playing metadata available"), 1);
}

}  // namespace
}  // namespace kh
