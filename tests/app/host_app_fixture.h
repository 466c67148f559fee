#pragma once
// The application object on test doubles in a private HOME: fake tray, notifier, clients,
// Accessibility, keyboard and clipboard, a fake clock for every timer, the agent sockets on
// private paths, and the wiring steps recorded in order.

#include "agents/hooks/hook_socket_server.h"
#include "app/agent_file_jobs.h"
#include "app/host_app_probe.h"
#include "app/kestrelia_host_app.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/json_util.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_crash_reporter.h"
#include "platform/fake/fake_notifier.h"
#include "platform/fake/fake_product_analytics.h"
#include "platform/fake/fake_synthetic_input.h"
#include "platform/fake/fake_tray_icon.h"
#include "support/temp_home.h"
#include "usage/anthropic_pricing_manager.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kh::test {

class HostAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        DebugLog::overridePathForTesting(home.file("debug.log"));
        AppL10n::setSystemLanguagesForTesting(std::vector<std::string>{"C"});
        HookSocketServerOptions hookOptions;
        hookOptions.path = home.file("claude.sock").string();
        hookServer = std::make_unique<HookSocketServer>(hookOptions);
        // Prices fetched "just now": the start-up price refresh finds nothing to do, so a test that
        // moves the clock never reaches out to the vendor's pages.
        PricingCatalog prices = PricingCatalog::bundledDefaults();
        prices.source = PricingCatalogSource::remote;
        prices.fetchedAt = std::chrono::time_point_cast<std::chrono::seconds>(clock.now());
        const auto cache = AppPaths::dataDir() / AnthropicPricingManager::kCacheFileName;
        std::filesystem::create_directories(cache.parent_path());
        ASSERT_TRUE(writeFileAtomically(cache, json::encode(toJson(prices), 2).value_or("")).ok);
    }
    void TearDown() override {
        app.reset();
        hookServer.reset();
        AppL10n::setSystemLanguagesForTesting(std::nullopt);
    }

    void makeApp(bool trayAvailable, UITestFlags flags = {}) {
        if (firstRunDone) {
            // A user past the first run: the main content is the first window.
            SettingsStore seed(home.file(".config/KestreliaHost/settings.json"));
            if (!seed.contains("hasCompletedFirstRunSetup")) seed.set("hasCompletedFirstRunSetup", true);
            seed.flush();
        }
        PlatformPorts ports;
        ports.makeTray = [this, trayAvailable] {
            auto t = std::make_unique<FakeTrayIcon>();
            t->isAvailable = trayAvailable;
            tray = t.get();
            return t;
        };
        ports.makeNotifier = [this] {
            auto n = std::make_unique<FakeNotifier>();
            notifier = n.get();
            return n;
        };
        ports.makeCrashReporter = [this] {
            auto c = std::make_unique<FakeCrashReporter>();
            crash = c.get();
            return c;
        };
        ports.makeAnalytics = [this] {
            auto a = std::make_unique<FakeProductAnalytics>();
            analytics = a.get();
            return a;
        };
        ports.makeAccessibility = [this] {
            auto a = std::make_unique<FakeAccessibility>();
            a->trusted = accessibilityTrusted;
            return a;
        };
        ports.makeSyntheticInput = [this] {
            auto k = std::make_unique<FakeSyntheticInput>();
            keys = k.get();
            return k;
        };
        ports.makeClipboard = [] { return std::make_unique<FakeClipboard>(); };
        ports.terminate = [this] { ++terminations; };
        ports.clock = &clock;
        ports.hookServer = hookServer.get();
        ports.codexApprovalSocketPath = codexSocketPath();
        ports.wiringTrace = &wiringSteps;
        ports.voice = voicePorts;
        if (adjustPorts) adjustPorts(ports);
        app = std::make_unique<KestreliaHostApp>(std::move(ports), flags);
    }

    std::string codexSocketPath() const { return home.file("codex.sock").string(); }

    // The agents' file edits asked for so far are done, and the queued events handled.
    static void spin() {
        AgentFileJobs::drain();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    std::string debugLogText() const {
        DebugLog::flush();
        return readWholeFile(home.file("debug.log")).value_or("");
    }

    TempHome home;
    FakeClock clock;
    std::unique_ptr<HookSocketServer> hookServer;
    std::unique_ptr<KestreliaHostApp> app;
    bool accessibilityTrusted = true;
    bool firstRunDone = true;  // false: a fresh installation (the wizard is due)
    std::vector<std::string> wiringSteps;
    VoicePorts voicePorts;                            // the voice road's doubles; the real ports when empty
    std::function<void(PlatformPorts&)> adjustPorts;  // a test's own ports, set before makeApp
    FakeTrayIcon* tray = nullptr;
    FakeNotifier* notifier = nullptr;
    FakeCrashReporter* crash = nullptr;
    FakeProductAnalytics* analytics = nullptr;
    FakeSyntheticInput* keys = nullptr;
    int terminations = 0;
};

}  // namespace kh::test
