#pragma once
// A device link over the device simulator, on virtual time, with its event log in a temporary
// file and its settings in memory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/sim/device_simulator.h"
#include "support/temp_home.h"

namespace kh {
inline void PrintTo(const DiscoveredDevice& d, std::ostream* os) {
    *os << "{" << d.id << ", " << d.name << ", " << d.rssi << ", "
        << (d.type ? std::string(toRaw(*d.type)) : "nil") << "}";
}
}  // namespace kh

namespace kh::test {

inline const std::string kPadId = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B001";
inline const std::string kPad2Id = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B002";
inline const std::string kStickId = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B003";
inline const std::string kConnectedId = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B004";
inline const std::string kTonewandId = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B005";

class LinkTest : public ::testing::Test {
protected:
    LinkTest() {
        Clock::setInstance(&clock);
        DeviceEventLog::overridePathForTesting(dir.path() / "ble-events.log");
    }
    ~LinkTest() override {
        link.reset();
        DeviceEventLog::overridePathForTesting({});
        Clock::setInstance(nullptr);
    }

    void make(BlePowerState power = BlePowerState::poweredOn, bool headless = false) {
        auto central = std::make_unique<DeviceSimulator>(clock, power);
        sim = central.get();
        BLEManager::Options options;
        options.headless = headless;
        options.recordHourlyStat = [this](const std::string& key) { stats.push_back(key); };
        link = std::make_unique<BLEManager>(std::move(central), settings, clock, options);
        if (!link->hasCentral()) sim = nullptr;  // a headless link drops the central it was given
        pump();
    }

    // Delivers every queued event of the simulator.
    void pump() {
        for (int i = 0; i < 1000 && sim && sim->flush() > 0; ++i) {
        }
    }
    // Moves virtual time in small steps, delivering events after each.
    void advance(Millis total, Millis step = Millis(50)) {
        for (Millis done{0}; done < total; done += step) {
            clock.advance(step);
            pump();
        }
    }

    void remember(const std::string& id, const std::string& name) {
        settings.set("lastConnectedBLEDeviceUUID", id);
        settings.set("lastConnectedBLEDeviceName", name);
    }

    // Lines of the event log without their time stamps.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        std::ifstream in(dir.path() / "ble-events.log");
        std::string line;
        while (std::getline(in, line)) {
            const auto space = line.find(' ');
            out.push_back(space == std::string::npos ? line : line.substr(space + 1));
        }
        return out;
    }
    std::vector<std::string> eventsStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : events())
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }

    // Connects to a simulated device through a scan and the user's connect.
    void connectThroughScan(const std::string& id) {
        link->startScan();
        pump();
        for (const auto& d : link->discoveredDevices())
            if (d.id == id) link->connect(d);
        pump();
    }

    TempDir dir;
    FakeClock clock;
    SettingsStore settings{std::filesystem::path{}};
    DeviceSimulator* sim = nullptr;
    std::unique_ptr<BLEManager> link;
    std::vector<std::string> stats;
};

}  // namespace kh::test
