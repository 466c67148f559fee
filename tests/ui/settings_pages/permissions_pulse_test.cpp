// The permissions page's microphone row against a real PulseAudio daemon of the test's own (its
// own runtime folder and socket, reached through PULSE_SERVER): a capture source counts, a sink's
// monitor alone does not, a real source (module-null-source) added later is found on the next
// refresh, and a sound server that is gone answers "no microphone" within the probe's limit.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdlib>
#include <sstream>

#include "base/settings.h"
#include "platform/permission_probe.h"
#include "support/pulse_server.h"
#include "support/wait_until.h"
#include "ui/settings_pages/permissions_page_model.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// The index of the first loaded module named `name`, from `pactl list short modules`.
std::string moduleIndex(const test::PulseServer& pulse, const std::string& name) {
    std::string listing;
    if (pulse.run({"pactl", "list", "short", "modules"}, &listing) != 0) return {};
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, module;
        if (fields >> index >> module && module == name) return index;
    }
    return {};
}

std::string sourceNames(const test::PulseServer& pulse) {
    std::string listing;
    pulse.run({"pactl", "list", "short", "sources"}, &listing);
    std::istringstream lines(listing);
    std::string names;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name) names += (names.empty() ? "" : " ") + name;
    }
    return names;
}

class PulsePermissionTest : public ::testing::Test {
protected:
    PulsePermissionTest() { SettingsStore::setStandard(&settings); }
    ~PulsePermissionTest() override {
        SettingsStore::setStandard(nullptr);
        ::unsetenv("PULSE_SERVER");
        ::unsetenv("PULSE_SINK");
        ::unsetenv("PULSE_SOURCE");
        ::unsetenv("PULSE_RUNTIME_PATH");
    }
    SettingsStore settings{std::filesystem::path{}};
};

TEST_F(PulsePermissionTest, TheMicrophoneRowNeedsASourceThatIsNotAMonitor) {
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    pulse.exportToProcess();  // the probe's pactl finds the test's daemon

    auto probe = makePermissionProbe([] { return false; });
    PermissionsPageSources sources;
    sources.probe = probe.get();
    PermissionsPageModel page(sources);
    int refreshed = 0;
    QObject::connect(&page, &PermissionsPageModel::refreshed, [&] { ++refreshed; });
    const auto refresh = [&] {
        const int before = refreshed;
        page.refresh();
        return test::waitUntil([&] { return refreshed > before; }, 15s);
    };

    // The null sink's monitor and the capture source over it (a remapped source: not a monitor).
    ASSERT_TRUE(refresh());
    EXPECT_TRUE(page.granted(PermissionKind::microphone)) << sourceNames(pulse);
    EXPECT_TRUE(probe->microphoneAvailable());

    // Only the sink's monitor left: what a machine without any microphone looks like.
    const std::string remap = moduleIndex(pulse, "module-remap-source");
    ASSERT_FALSE(remap.empty());
    ASSERT_EQ(pulse.run({"pactl", "unload-module", remap}), 0);
    ASSERT_EQ(sourceNames(pulse), pulse.monitorSource());
    ASSERT_TRUE(refresh());
    EXPECT_FALSE(page.granted(PermissionKind::microphone));

    // A real source appears (a microphone plugged in): the next refresh finds it.
    ASSERT_EQ(pulse.run({"pactl", "load-module", "module-null-source", "source_name=kh_plugged_mic"}), 0);
    EXPECT_FALSE(page.granted(PermissionKind::microphone));  // nothing is polled
    ASSERT_TRUE(refresh());
    EXPECT_TRUE(page.granted(PermissionKind::microphone)) << sourceNames(pulse);

    // A source whose name merely contains "monitor" is still a microphone.
    ASSERT_EQ(pulse.run({"pactl", "unload-module", moduleIndex(pulse, "module-null-source")}), 0);
    ASSERT_EQ(pulse.run({"pactl", "load-module", "module-null-source", "source_name=monitor_desk_mic"}), 0);
    ASSERT_TRUE(refresh());
    EXPECT_TRUE(page.granted(PermissionKind::microphone)) << sourceNames(pulse);
}

TEST_F(PulsePermissionTest, AGoneSoundServerMeansNoMicrophoneWithinTheLimit) {
    if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    std::string address;
    {
        test::PulseServer pulse;
        ASSERT_TRUE(pulse.ok()) << pulse.error();
        address = pulse.serverAddress();
    }
    // The socket's folder is gone with the daemon: nothing answers there.
    ::setenv("PULSE_SERVER", address.c_str(), 1);
    auto probe = makePermissionProbe([] { return false; });
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(probe->microphoneAvailable());
    EXPECT_LT(timer.elapsed(), 10'000);
}

}  // namespace
}  // namespace kh
