/*
 * Runs the application object inside the test process, with the ports, clock and home directory
 * that the fixture supplies, and checks what a user would notice: tray entries, window, toasts,
 * log and standard output. A test first calls makeApp, whose first argument says whether there is
 * a tray, then init() or start(). Because start() leaves the wiring to the event loop, spin() has
 * to run before the window, models or toasts are reached through inside(*app). Timed behaviour is
 * driven by advancing the fixture's clock, and a request to quit is counted in terminations while
 * the test process carries on.
 */
#include "base/settings.h"
#include "host_app_fixture.h"
#include "l10n/app_language_settings.h"
#include "routing/fallback_toast_center.h"
#include "ui/main/main_window_controller.h"
#include "ui/main/main_window_model.h"
#include "ui/menu/menu_bar_presenter.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>

namespace kh {
namespace {

using KestreliaHostAppTest = test::HostAppTest;

TEST_F(KestreliaHostAppTest, InitStartsClientsOffAndAsksForNotifications) {
    makeApp(true);
    app->init();
    ASSERT_NE(crash, nullptr);
    EXPECT_EQ(crash->config.environment, "production");
    EXPECT_DOUBLE_EQ(crash->config.tracesSampleRate, 0.1);
    EXPECT_FALSE(crash->isStarted());  // no DSN in this build
    ASSERT_NE(analytics, nullptr);
    EXPECT_FALSE(analytics->isConfigured());
    ASSERT_NE(notifier, nullptr);
    EXPECT_EQ(notifier->authorizationRequests, 1);
    // Compares addresses: the application must use the one shared store, not a second object
    // reading the same file.
    EXPECT_EQ(&SettingsStore::standard(), &inside(*app).settings());
    EXPECT_EQ(inside(*app).settings().file(), home.file(".config/KestreliaHost/settings.json"));
}

TEST_F(KestreliaHostAppTest, HeadlessAsksNoNotificationPermission) {
    UITestFlags flags;
    flags.isHeadless = true;
    makeApp(true, flags);
    app->init();
    // The pointer stays null because no notifier was made at all, which says more than a count of
    // zero requests would.
    EXPECT_EQ(notifier, nullptr);
}

TEST_F(KestreliaHostAppTest, HeadlessWiringForcesTheLightAppearance) {
    // The palette belongs to the whole process, so the old one is kept here and put back at the
    // end for the tests that follow.
    const QPalette before = QGuiApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    // Set before the application exists, so a light result can come from nothing but its own
    // start.
    QGuiApplication::setPalette(dark);
    UITestFlags flags;
    flags.isHeadless = true;
    makeApp(false, flags);
    app->start();
    spin();
    ASSERT_TRUE(inside(*app).isWired());
    const QPalette now = QGuiApplication::palette();
    // Lightness runs from 0 to 255. The dark palette would give 0 for the window and 255 for its
    // text, so both checks fail if it is left in place.
    EXPECT_GT(now.color(QPalette::Window).lightness(), 200);
    EXPECT_LT(now.color(QPalette::WindowText).lightness(), 60);
    QGuiApplication::setPalette(before);
}

TEST_F(KestreliaHostAppTest, TrayFirstShowWiresOnceAndShowsTheWindow) {
    accessibilityTrusted = false;  // the boot line reports it
    makeApp(true);
    app->start();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->showCount, 1);
    // The tray is already up while nothing is wired yet; the wiring happens in the spin() below.
    EXPECT_FALSE(inside(*app).isWired());
    // The first entry names what a click would do, so it offers to show the panel while the window
    // is still hidden.
    EXPECT_EQ(tray->titles(), (std::vector<std::string>{"显示面板", "-", "开始录音", "-", "退出"}));
    EXPECT_EQ(tray->iconName, ":/kh/tray/idle.svg");

    spin();
    ASSERT_TRUE(inside(*app).isWired());
    EXPECT_TRUE(inside(*app).windowController()->isShown());
    EXPECT_EQ(tray->titles(), (std::vector<std::string>{"隐藏面板", "-", "开始录音", "-", "退出"}));
    EXPECT_TRUE(tray->entry("开始录音")->enabled);  // the voice manager is wired

    app->wireServices();  // a second call changes nothing
    const std::string log = debugLogText();
    const auto first = log.find("[boot] version=");
    ASSERT_NE(first, std::string::npos) << log;
    // Searching on from just past the first match proves that the boot line was written once,
    // despite the second wireServices().
    EXPECT_EQ(log.find("[boot] version=", first + 1), std::string::npos);
    EXPECT_NE(log.find(" AXIsProcessTrusted=N"), std::string::npos) << log;
    EXPECT_NE(log.find(" path=" + QCoreApplication::applicationFilePath().toStdString()), std::string::npos)
        << log;
}

TEST_F(KestreliaHostAppTest, ShowHideEntryTogglesTheWindowAndItsTitle) {
    makeApp(true);
    app->start();
    spin();
    // Entries are triggered by their present title, so this also fails if the first entry was not
    // renamed when the window appeared.
    ASSERT_TRUE(tray->trigger("隐藏面板"));
    spin();
    EXPECT_FALSE(inside(*app).windowController()->isShown());
    // The controller's own state and the real window's visibility are checked separately, since
    // one could change without the other.
    EXPECT_FALSE(inside(*app).windowController()->window()->isVisible());
    EXPECT_EQ(tray->titles().front(), "显示面板");
    ASSERT_TRUE(tray->trigger("显示面板"));
    spin();
    EXPECT_TRUE(inside(*app).windowController()->isShown());
}

TEST_F(KestreliaHostAppTest, ClosingTheWindowOnlyHidesIt) {
    makeApp(true);
    app->start();
    spin();
    QQuickWindow* window = inside(*app).windowController()->window();
    ASSERT_NE(window, nullptr);
    window->close();
    spin();
    EXPECT_EQ(inside(*app).windowController()->window(), window);  // kept, never destroyed
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(inside(*app).windowController()->isShown());
    EXPECT_EQ(tray->titles().front(), "显示面板");
    // Closing the last window must not count as quitting: the application lives on in the tray.
    EXPECT_EQ(terminations, 0);
}

TEST_F(KestreliaHostAppTest, QuitFromTheTrayEndsTheApplication) {
    makeApp(true);
    app->start();
    spin();
    ASSERT_TRUE(tray->trigger("退出"));
    spin();
    EXPECT_EQ(terminations, 1);
}

TEST_F(KestreliaHostAppTest, MenuFollowsTheLanguage) {
    makeApp(true);
    app->start();
    spin();
    inside(*app).settings().set("appLanguageOverride", "en");
    inside(*app).languageSettings()->setSelectedLanguage(AppLanguage::en);
    // Read without a spin(), so the tray entries must be rebuilt within the language change
    // itself.
    EXPECT_EQ(tray->titles(), (std::vector<std::string>{"Hide Panel", "-", "Start Recording", "-", "Quit"}));
    EXPECT_EQ(inside(*app).mainWindowModel()->tabs().at(3).toMap().value("title").toString(),
              QStringLiteral("Settings"));
}

TEST_F(KestreliaHostAppTest, WithoutATrayTheWindowOffersTheMenu) {
    makeApp(false);
    app->start();
    EXPECT_EQ(tray->showCount, 0);
    spin();
    ASSERT_TRUE(inside(*app).isWired());
    MainWindowModel* model = inside(*app).mainWindowModel();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->menuButtonVisible());
    const QVariantList entries = model->menuEntries();
    // The same five entries as in the tray, with the two separators counted, which puts the quit
    // entry at index 4.
    ASSERT_EQ(entries.size(), 5);
    const QVariantMap quitEntry = entries.at(4).toMap();
    EXPECT_EQ(quitEntry.value("title").toString(), QStringLiteral("退出"));
    EXPECT_TRUE(quitEntry.value("enabled").toBool());

    // The view shows the button.
    QQuickWindow* window = inside(*app).windowController()->window();
    ASSERT_NE(window, nullptr);
    auto* button = window->findChild<QQuickItem*>(QStringLiteral("menuButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());

    // The model takes the entry's command number, not its place in the list.
    model->triggerMenu(quitEntry.value("command").toInt());
    EXPECT_EQ(terminations, 1);
}

TEST_F(KestreliaHostAppTest, WithATrayTheWindowHasNoMenuButton) {
    makeApp(true);
    app->start();
    spin();
    auto* button =
        inside(*app).windowController()->window()->findChild<QQuickItem*>(QStringLiteral("menuButton"));
    // The button item exists with or without a tray; what differs is its visibility, so a null
    // here would mean a renamed item.
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible());
}

TEST_F(KestreliaHostAppTest, FirstTabFollowsTheForcedTagElseTheDevicePage) {
    UITestFlags flags;
    flags.forcedInitialTabTag = 2;
    makeApp(true, flags);
    app->start();
    spin();
    EXPECT_EQ(inside(*app).mainWindowModel()->currentTab(), 2);
    inside(*app).mainWindowModel()->setCurrentTab(4);
    // Choosing a tab stores it at once, as a JSON number and not as text.
    EXPECT_EQ(inside(*app).settings().raw("lastSelectedMainTab"), Json(4));
}

TEST_F(KestreliaHostAppTest, WindowHasTheBrandTitleAndMinimumSize) {
    makeApp(true);
    app->start();
    spin();
    QQuickWindow* window = inside(*app).windowController()->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("BM 声澜助手"));
    EXPECT_EQ(window->minimumSize(), QSize(370, 500));
    EXPECT_EQ(window->width(), 370);
    EXPECT_EQ(inside(*app).mainWindowModel()->currentTab(), 1);  // no device connected
}

// One row of the timing table. Both times count milliseconds on the fixture's clock from the
// moment the application is wired.
struct TimedCase {
    const char* name;
    // In seconds, unlike the two times below.
    double delay;
    bool withRoute;
    int exclusiveAtMs;  // when the exclusive-session line appears
    int snapshotAtMs;   // when the snapshot is written and the application quits
};

class TimedActionsTest : public KestreliaHostAppTest, public ::testing::WithParamInterface<TimedCase> {};

TEST_P(TimedActionsTest, RunAtTheirDelays) {
    const TimedCase& c = GetParam();
    UITestFlags flags;
    flags.snapshotDelay = c.delay;
    flags.exclusiveSid = "abcdef123456";
    if (c.withRoute) flags.routeText = "你好";
    const std::string path = home.file("shot.png").string();
    flags.snapshotPath = path;
    makeApp(false, flags);
    app->start();
    spin();
    ASSERT_TRUE(inside(*app).isWired());

    // Moves the clock to an absolute time and returns what was printed on the way. It advances by
    // the difference, so going from 999 to 1000 moves 1 ms, and updates nowMs for the next call.
    auto runUntil = [&](int& nowMs, int targetMs) {
        testing::internal::CaptureStdout();
        clock.advance(Millis(targetMs - nowMs));
        nowMs = targetMs;
        return testing::internal::GetCapturedStdout();
    };
    int now = 0;
    // Silence up to one millisecond before, then the line on the exact millisecond, pins the
    // moment from both sides.
    EXPECT_EQ(runUntil(now, c.exclusiveAtMs - 1), "");
    EXPECT_EQ(runUntil(now, c.exclusiveAtMs), "[ui-test-exclusive-sid] selected abcdef123456\n");
    EXPECT_EQ(inside(*app).settings().stringValue("exclusiveSelectedSessionId"), "abcdef123456");
    // The log carries just the first eight characters of the session id.
    EXPECT_NE(debugLogText().find("[Selection] select sid=abcdef12\n"), std::string::npos);
    const int routeAt = static_cast<int>(c.delay * 1000);
    if (c.withRoute) {
        // The selected session is unknown: the router falls back to typing, with its toast. The
        // typing that follows may show a toast of its own after it (a window of ours that the
        // offscreen platform has made active by then gets no text): every toast shown is kept.
        std::vector<std::string> shown;
        FallbackToastCenter* toasts = inside(*app).toastCenter();
        const auto kept = QObject::connect(toasts, &FallbackToastCenter::currentChanged, [&] {
            // A change can also leave no current toast, so the pointer is tested before its
            // message is read.
            if (toasts->current()) shown.push_back(toasts->current()->message);
        });
        // The max keeps the clock from being asked to go back if the routing time has already
        // passed. Here it goes from 1000 to 4000. The two characters reported are characters, not
        // the six UTF-8 bytes of the text.
        const std::string out = runUntil(now, std::max(now, routeAt));
        EXPECT_EQ(out,
                  "[ui-test-route-text] pre: mode=exclusive(abcdef12) found=false pid=nil phase=?\n"
                  "[ui-test-route-text] routed 2 chars\n");
        spin();
        // The lambda refers to `shown`, which ends with this block while the toast center lives
        // on, so the connection must end first.
        QObject::disconnect(kept);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(
            shown.front(),
            FallbackToastCenter::toastFor(FallbackReason(FallbackReason::Kind::sessionInvalid)).message);
    }
    EXPECT_EQ(runUntil(now, c.snapshotAtMs - 1), "");
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(runUntil(now, c.snapshotAtMs), "[ui-test-snapshot] written -> " + path + "\n");
    EXPECT_EQ(terminations, 1);
    const auto png = readWholeFile(path);
    ASSERT_TRUE(png.has_value());
    // The start of the PNG signature. The hex escape stops after 89 because P is not a hex digit.
    EXPECT_EQ(png->substr(0, 4), "\x89PNG");
}

// The exclusive line comes three seconds before the delay but not before one second: 6.0 gives
// 3000, while 2.0 would give -1000 and is held at 1000. The snapshot comes at the delay itself, or
// five seconds later with a route: 4000 + 5000 = 9000.
INSTANTIATE_TEST_SUITE_P(Delays, TimedActionsTest,
                         ::testing::Values(TimedCase{"defaultDelay", 4.0, false, 1000, 4000},
                                           TimedCase{"longDelay", 6.0, false, 3000, 6000},
                                           TimedCase{"shortDelayNeverBeforeOneSecond", 2.0, false, 1000,
                                                     2000},
                                           TimedCase{"routeAddsFiveSeconds", 4.0, true, 1000, 9000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Notifications posted to a list the test keeps, so they are read after the application is gone.
class KeptNotifier final : public Notifier {
public:
    explicit KeptNotifier(std::vector<std::string>& posted) : posted_(posted) {}
    // Grants the permission at once, without suspending.
    QCoro::Task<bool> requestAuthorization() override { co_return true; }
    void post(const UserNotification& notification) override { posted_.push_back(notification.body); }

private:
    // Refers to the test's own list, which must outlive this notifier.
    std::vector<std::string>& posted_;
};

// Quitting while a routed text is still being typed (here it waits for held keys and stays on the
// clipboard): the typing ends first, and the person is told where the text went on the window's
// toast and by a notification, never by a toast already torn down.
TEST_F(KestreliaHostAppTest, ATextStillBeingTypedAtQuitIsToldWhereItWent) {
    std::vector<std::string> notified;
    // Put in place before makeApp, so that the application gets this notifier from its ports.
    adjustPorts = [&notified](PlatformPorts& ports) {
        ports.makeNotifier = [&notified] { return std::make_unique<KeptNotifier>(notified); };
    };
    UITestFlags flags;
    flags.snapshotDelay = 1.0;  // the text is routed at 1 s
    flags.routeText = "你好";
    makeApp(false, flags);
    app->start();
    spin();
    ASSERT_TRUE(inside(*app).isWired());
    ASSERT_NE(keys, nullptr);
    // Held before the clock reaches 1 s, so the routed text finds the keys down and cannot be
    // typed yet.
    keys->keysHeld = true;
    std::vector<std::string> shown;
    FallbackToastCenter* toasts = inside(*app).toastCenter();
    // Needs no disconnect: Qt drops the connection when the toast center is destroyed, and `shown`
    // outlives the reset below.
    QObject::connect(toasts, &FallbackToastCenter::currentChanged, [&] {
        if (toasts->current()) shown.push_back(toasts->current()->message);
    });
    testing::internal::CaptureStdout();
    clock.advance(Millis(1000));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[ui-test-route-text] routed 2 chars"),
              std::string::npos);
    app.reset();  // at once: no event is handled in between
    const std::string told = "按键未松开，文字已复制到剪贴板，请手动粘贴";
    // The whole list is searched, since other toasts may have been shown before this one.
    EXPECT_NE(std::find(shown.begin(), shown.end(), told), shown.end()) << ::testing::PrintToString(shown);
    EXPECT_NE(std::find(notified.begin(), notified.end(), told), notified.end())
        << ::testing::PrintToString(notified);
}

TEST_F(KestreliaHostAppTest, FallbackToastAppearsOverThePagesAndLeavesAfterItsTime) {
    makeApp(false);
    app->start();
    spin();
    ASSERT_TRUE(inside(*app).isWired());
    QQuickWindow* window = inside(*app).windowController()->window();
    ASSERT_NE(window, nullptr);
    auto* toast = window->findChild<QQuickItem*>("fallbackToast");
    ASSERT_NE(toast, nullptr);
    EXPECT_FALSE(toast->property("shown").toBool());

    inside(*app).toastCenter()->show(FallbackReason(FallbackReason::Kind::sessionEnded));
    spin();
    EXPECT_TRUE(toast->property("shown").toBool());
    const QString message = QString::fromStdString(inside(*app).toastCenter()->current()->message);
    // An item without a text property yields an empty string, so an empty message would match it
    // and make the search below meaningless.
    EXPECT_FALSE(message.isEmpty());
    bool messageShown = false;
    for (QQuickItem* item : toast->findChildren<QQuickItem*>())
        messageShown = messageShown || item->property("text").toString() == message;
    EXPECT_TRUE(messageShown) << message.toStdString();
    // This wait is real time. The toast's life runs on the fixture's clock, so these 400 ms do not
    // shorten it.
    QTest::qWait(400);  // let the slide-in finish for the picture
    window->grabWindow().save(QStringLiteral(KH_BINARY_DIR "/fallback-toast.png"));

    // Still shown at 2499 ms and gone with one more, which fixes its time at exactly 2500 ms.
    clock.advance(std::chrono::milliseconds(2499));
    spin();
    EXPECT_TRUE(toast->property("shown").toBool());
    clock.advance(std::chrono::milliseconds(1));
    spin();
    EXPECT_FALSE(toast->property("shown").toBool());
}

}  // namespace
}  // namespace kh
