// The application binary as a screen-reader user meets it: a private desktop (Xvfb, openbox, a
// private session bus whose accessibility bus is on, as a running screen reader leaves it), keys
// pressed with xdotool, and after each one what AT-SPI gives: the objects (atspi_tree.py) and the
// events a screen reader acts on (atspi_events.py).
//
// - Secrets: where a key is typed (the voice page's Access Key, the general page's fast-LLM API
//   Key, the set-up's Access Key and API Key), the field is a named password text and nothing of
//   the typed key is on AT-SPI: not in a text, not in a name, not in an event.

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <optional>
#include <vector>

#include "support/desktop_app.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using test::named;
using test::ShownEvent;
using test::ShownObject;

// The object that has the keyboard focus now (the innermost one).
std::optional<ShownObject> focused(const test::DesktopApp& app) {
    std::optional<ShownObject> found;
    for (const ShownObject& o : app.shown())
        if (o.has(QStringLiteral("focused")) && o.role != QLatin1String("frame")) found = o;
    return found;
}

// Presses `keys` until the focused object passes `test`, at most `times` presses; that object.
std::optional<ShownObject> pressUntil(const test::DesktopApp& app, const QString& keys,
                                      const test::ObjectTest& test, int times = 60) {
    for (int i = 0; i <= times; ++i) {
        std::optional<ShownObject> now;
        // A moment for the focus to settle after the key.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                now = focused(app);
                return now && test(*now);
            },
            i == 0 ? 3000 : 700));
        if (now && test(*now)) return now;
        if (i < times) app.key(keys);
    }
    return std::nullopt;
}

bool isFocusedRole(const ShownObject& o, const char* role) {
    return o.role == QLatin1String(role);
}

// Where on AT-SPI `secret` (or any part of it of four characters or more) shows.
QStringList leaksOf(const QString& secret, const std::vector<ShownObject>& objects,
                    const std::vector<ShownEvent>& events) {
    QStringList found;
    const auto holds = [&](const QString& s) {
        for (int i = 0; i + 4 <= secret.size(); ++i)
            if (s.contains(secret.mid(i, 4))) return true;
        return false;
    };
    for (const ShownObject& o : objects)
        if (holds(o.name) || holds(o.text))
            found << o.role + QStringLiteral(": ") + o.name + QStringLiteral(" / ") + o.text;
    for (const ShownEvent& e : events)
        if (holds(e.name) || holds(e.data))
            found << e.type + QStringLiteral(": ") + e.name + QStringLiteral(" / ") + e.data;
    return found;
}

class ScreenReaderX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
    }
    void start(const QByteArray& settings, const QStringList& arguments) {
        ASSERT_TRUE(test::writeSettings(homePath, settings));
        app = std::make_unique<test::DesktopApp>(desktop, homePath, arguments);
        ASSERT_TRUE(app->waitFor([](const ShownObject& o) { return o.role == QLatin1String("frame"); }))
            << app->output().toStdString();
    }
    // Tabs to the next password field, types `secret` into it and leaves it with Tab; fails when
    // the field is not a named password text or when anything of the secret is on AT-SPI.
    void typeSecretAndCheck(const QString& secret, const QString& fieldName) {
        test::AtspiEvents events(desktop);
        ASSERT_TRUE(events.ready());
        const auto field = pressUntil(*app, QStringLiteral("Tab"),
                                      [](const ShownObject& o) { return isFocusedRole(o, "password text"); });
        ASSERT_TRUE(field) << app->describe().toStdString();
        EXPECT_EQ(field->name, fieldName);
        app->type(secret);
        app->key(QStringLiteral("Tab"));
        // The focus has left the field: the page has taken the key.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto now = focused(*app);
                return !now || now->role != QLatin1String("password text");
            },
            5000))
            << app->describe().toStdString();
        QTest::qWait(500);
        const QStringList leaks = leaksOf(secret, app->shown(), events.events());
        EXPECT_TRUE(leaks.isEmpty()) << leaks.join('\n').toStdString();
    }

    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
    std::unique_ptr<test::DesktopApp> app;
};

TEST_F(ScreenReaderX11Test, NoKeyFieldHandsOutWhatIsTyped) {
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans", "asrEngine": "doubao"})",
          {QStringLiteral("--ui-test-tab=settings"), QStringLiteral("--ui-test-settings-category=voice")});
    SCOPED_TRACE("voice page");
    typeSecretAndCheck(QStringLiteral("zq7w-9xv-2718"), QStringLiteral("Access Key"));
}

TEST_F(ScreenReaderX11Test, NoFastLLMKeyFieldHandsOutWhatIsTyped) {
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})",
          {QStringLiteral("--ui-test-tab=settings"), QStringLiteral("--ui-test-settings-category=general")});
    typeSecretAndCheck(QStringLiteral("sk-qzv8-1618"), QStringLiteral("API Key"));
}

// The set-up: the recogniser page's Access Key (cloud engine chosen by keys) and the fast LLM's key.
TEST_F(ScreenReaderX11Test, NoSetUpKeyFieldHandsOutWhatIsTyped) {
    start(R"({"appLanguageOverride": "zh-Hans", "asrEngine": "doubao"})", {});
    for (const char* counter : {"2 / 4", "3 / 4"}) {
        const auto next = pressUntil(*app, QStringLiteral("Tab"), named(QStringLiteral("下一步")));
        ASSERT_TRUE(next) << app->describe().toStdString();
        app->key(QStringLiteral("space"));
        ASSERT_TRUE(app->waitFor(named(QString::fromUtf8(counter)))) << app->describe().toStdString();
    }
    {
        SCOPED_TRACE("recogniser page");
        typeSecretAndCheck(QStringLiteral("zq7w-9xv-3141"), QStringLiteral("Access Key"));
    }
    const auto next = pressUntil(*app, QStringLiteral("Tab"), named(QStringLiteral("下一步")));
    ASSERT_TRUE(next) << app->describe().toStdString();
    app->key(QStringLiteral("space"));
    ASSERT_TRUE(app->waitFor(named(QStringLiteral("4 / 4")))) << app->describe().toStdString();
    SCOPED_TRACE("fast LLM page");
    typeSecretAndCheck(QStringLiteral("sk-wqzv-2236"), QStringLiteral("API Key"));
}

}  // namespace
}  // namespace kh
