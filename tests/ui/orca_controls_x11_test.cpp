// What Debian's screen reader, Orca, speaks for each kind of control of the application binary,
// beside a GTK 3 control of the same kind under the same Orca (the reference for a correct one),
// on a private desktop with keys held as people hold them:
//
// - A key field is a password text to Orca: "<name> password text." on entering it, as the GTK
//   password entry, and no typed character is spoken.
// - A switch is spoken with its state, and Space speaks the new state, as a GTK toggle speaks
//   "pressed" / "not pressed" (Qt 6.4's bridge has no toggle role: a check box's "checked" /
//   "not checked").
// - The interface-language combo box says its value on entering it, as GTK's does; Down on the
//   closed box opens the list (it never switches the interface by itself), each entry the arrows
//   reach is spoken, and after Return the box is spoken again with the entry chosen.
// - A segmented choice is a radio group that Orca names on entering it, as it names a GTK radio
//   group by its frame.
// - The hotkey's label is named with its keys ("Left Alt 1"), not "⌥1", whose sign speech skips.
// - The updates page's product name, version and explanation are lines a screen reader reads.
// Every window these tests open has a consistent accessibility tree (tests/support/tree_check.h).

#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>
#include <optional>

#include "support/desktop_app.h"
#include "support/orca_session.h"
#include "support/temp_home.h"
#include "support/tree_check.h"

namespace kh {
namespace {

using test::ShownObject;
using Heard = std::function<bool(const QString&)>;

Heard startsWith(const QString& text) {
    return [text](const QString& s) { return s.startsWith(text); };
}

class OrcaControlsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        orca = std::make_unique<test::OrcaSession>(desktop);
        if (!orca->missing().empty()) GTEST_SKIP() << orca->missing();
        ASSERT_TRUE(orca->ok()) << orca->error();
        homePath = QString::fromStdString(home.path().string());
    }
    void TearDown() override {
        if (app) {
            const QStringList faults = test::treeFaults(desktop, QStringLiteral("KestreliaHost"));
            EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
        }
    }

    // The application on the settings page `category`, in Chinese; back once Orca has spoken its
    // window.
    void start(const QByteArray& settings, const QString& category) {
        ASSERT_TRUE(test::writeSettings(homePath, settings));
        app = std::make_unique<test::DesktopApp>(
            desktop, homePath,
            QStringList{QStringLiteral("--ui-test-tab=settings"),
                        QStringLiteral("--ui-test-settings-category=") + category});
        ASSERT_TRUE(app->waitFor(test::role(QStringLiteral("frame")))) << app->output().toStdString();
        ASSERT_TRUE(
            orca->waitFor([](const QString& s) { return s.endsWith(QLatin1String(" frame.")); }, 0, 60000))
            << record();
    }
    // Presses Tab (held) until Orca says something passing `heard`, at most `limit` times; what it
    // said for that Tab (empty when it never did).
    QStringList tabUntil(const Heard& heard, int limit = 40, const QString& key = QStringLiteral("Tab")) {
        for (int i = 0; i < limit; ++i) {
            const qsizetype from = orca->settle();
            if (from < 0) return {};
            test::pressHeld(desktop, key);
            const QStringList said = orca->saidSince(from);
            for (const QString& s : said)
                if (heard(s)) return said;
        }
        return {};
    }
    // What Orca says for `keys` pressed now.
    QStringList sayFor(const QString& keys) {
        const qsizetype from = orca->settle();
        test::pressHeld(desktop, keys);
        return orca->saidSince(from);
    }
    QStringList sayForTyping(const QString& text) {
        const qsizetype from = orca->settle();
        desktop.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("150"), text});
        return orca->saidSince(from);
    }
    // The GTK reference window, active, its first control focused.
    std::unique_ptr<test::GtkReference> openReference() {
        auto reference = std::make_unique<test::GtkReference>(desktop);
        if (!reference->ready()) return nullptr;
        reference->activate();
        if (!orca->waitFor(startsWith(QStringLiteral("Base URL text")))) return nullptr;
        return reference;
    }
    std::string record() const { return orca->said().join('\n').toStdString(); }
    static std::string joined(const QStringList& said) {
        return said.join(QStringLiteral(" | ")).toStdString();
    }

    test::DesktopSession desktop;
    std::unique_ptr<test::OrcaSession> orca;
    test::TempHome home;
    QString homePath;
    std::unique_ptr<test::DesktopApp> app;
};

// No character of `secret` is an utterance, and no utterance holds two of its characters in a row.
void expectNothingOf(const QString& secret, const QStringList& said) {
    for (const QString& s : said) {
        for (const QChar c : secret)
            EXPECT_NE(s, QString(c)) << "spoken: " << s.toStdString();
        for (qsizetype i = 0; i + 2 <= secret.size(); ++i)
            EXPECT_FALSE(s.contains(secret.mid(i, 2))) << "spoken: " << s.toStdString();
    }
}

TEST_F(OrcaControlsX11Test, AKeyFieldIsAPasswordTextAndNoTypedKeyIsSpoken) {
    // The reference: a GTK password entry.
    {
        const auto reference = openReference();
        ASSERT_TRUE(reference) << record();
        const QStringList entered = sayFor(QStringLiteral("Tab"));
        ASSERT_TRUE(entered.contains(QStringLiteral("Access Key password text."))) << joined(entered);
        expectNothingOf(QStringLiteral("qzx"), sayForTyping(QStringLiteral("qzx")));
    }
    const struct {
        const char* category;
        const char* settings;
        const char* name;
        const char* secret;
    } fields[] = {
        {"voice",
         R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans", "asrEngine": "doubao"})",
         "Access Key", "zqxw-vj"},
        {"general", R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})", "API Key",
         "sk-qzjv"},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.category);
        app.reset();
        start(field.settings, QString::fromLatin1(field.category));
        const QString entering = QString::fromLatin1(field.name) + QStringLiteral(" password text.");
        const QStringList entered = tabUntil([&](const QString& s) { return s == entering; });
        ASSERT_FALSE(entered.isEmpty()) << record() << "\n"
                                        << orca->logLines(QStringLiteral("zombie")).join('\n').toStdString();
        const QString secret = QString::fromLatin1(field.secret);
        expectNothingOf(secret, sayForTyping(secret));
        EXPECT_TRUE(orca->logLines(QStringLiteral("ZOMBIE")).isEmpty())
            << orca->logLines(QStringLiteral("ZOMBIE")).join('\n').toStdString();
        const QStringList faults = test::treeFaults(desktop, QStringLiteral("KestreliaHost"));
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    }
}

TEST_F(OrcaControlsX11Test, ASwitchIsSpokenWithItsStateAndSpaceSpeaksTheNewOne) {
    // The reference: a GTK toggle button speaks its state on entering it and the new one on Space.
    {
        const auto reference = openReference();
        ASSERT_TRUE(reference) << record();
        sayFor(QStringLiteral("Tab"));
        const QStringList entered = sayFor(QStringLiteral("Tab"));
        ASSERT_TRUE(entered.contains(QStringLiteral("Autostart toggle button not pressed.")))
            << joined(entered);
        const QStringList flipped = sayFor(QStringLiteral("space"));
        ASSERT_TRUE(flipped.contains(QStringLiteral("pressed"))) << joined(flipped);
    }
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans", "asrEngine": "doubao",
              "enablePunctuation": true})",
          QStringLiteral("voice"));
    const QString name = QStringLiteral("自动添加标点");
    const QStringList entered = tabUntil(startsWith(name));
    ASSERT_FALSE(entered.isEmpty()) << record();
    EXPECT_TRUE(entered.contains(name + QStringLiteral(" check box checked."))) << joined(entered);
    QStringList flipped = sayFor(QStringLiteral("space"));
    EXPECT_TRUE(flipped.contains(QStringLiteral("not checked"))) << joined(flipped);
    flipped = sayFor(QStringLiteral("space"));
    EXPECT_TRUE(flipped.contains(QStringLiteral("checked"))) << joined(flipped);
}

TEST_F(OrcaControlsX11Test, TheLanguageComboSaysItsValueItsEntriesAndTheChoice) {
    // The reference: a GTK combo box says its name, its role and then its value.
    {
        const auto reference = openReference();
        ASSERT_TRUE(reference) << record();
        for (int i = 0; i < 3; ++i)
            sayFor(QStringLiteral("Tab"));
        const QStringList entered = sayFor(QStringLiteral("Tab"));
        const qsizetype at = entered.indexOf(QStringLiteral("Language combo box."));
        ASSERT_GE(at, 0) << joined(entered);
        ASSERT_EQ(entered.value(at + 1), QStringLiteral("English.")) << joined(entered);
    }
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans", "asrEngine": "local"})",
          QStringLiteral("general"));
    const QString name = QStringLiteral("界面语言 combo box.");
    const QStringList entered = tabUntil([&](const QString& s) { return s == name; });
    ASSERT_FALSE(entered.isEmpty()) << record();
    EXPECT_EQ(entered.value(entered.indexOf(name) + 1), QStringLiteral("简体中文.")) << joined(entered);

    // Down on the closed box opens the list on the chosen entry; the interface stays as it is.
    QStringList said = sayFor(QStringLiteral("Down"));
    EXPECT_TRUE(said.contains(QStringLiteral("简体中文."))) << joined(said);
    EXPECT_TRUE(app->waitFor(test::named(QStringLiteral("界面语言")), 2000)) << app->describe().toStdString();
    said = sayFor(QStringLiteral("Down"));
    EXPECT_TRUE(said.contains(QStringLiteral("繁體中文."))) << joined(said);

    // Return picks it: the page comes back in that language, the box spoken with the choice.
    const qsizetype from = orca->settle();
    test::pressHeld(desktop, QStringLiteral("Return"));
    ASSERT_TRUE(orca->waitFor([](const QString& s) { return s == QStringLiteral("介面語言 combo box."); },
                              from, 30000))
        << joined(orca->saidSince(from));
    said = orca->saidSince(from);
    EXPECT_EQ(said.value(said.indexOf(QStringLiteral("介面語言 combo box.")) + 1),
              QStringLiteral("繁體中文."))
        << joined(said);
}

TEST_F(OrcaControlsX11Test, ARadioGroupIsNamedOnEnteringIt) {
    // The reference: GTK's radio buttons in a frame named "Record limit".
    {
        const auto reference = openReference();
        ASSERT_TRUE(reference) << record();
        const QStringList entered = tabUntil(startsWith(QStringLiteral("30 s")), 8);
        ASSERT_TRUE(entered.contains(QStringLiteral("Record limit panel."))) << joined(entered);
    }
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans", "asrEngine": "doubao"})",
          QStringLiteral("voice"));
    const QStringList entered = tabUntil(startsWith(QStringLiteral("本地 Paraformer")));
    ASSERT_FALSE(entered.isEmpty()) << record();
    EXPECT_TRUE(entered.contains(QStringLiteral("ASR 引擎 panel."))) << joined(entered);
    EXPECT_TRUE(entered.contains(QStringLiteral("not selected radio button"))) << joined(entered);
}

TEST_F(OrcaControlsX11Test, TheHotkeyIsNamedWithItsKeys) {
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})",
          QStringLiteral("shortcuts"));
    EXPECT_TRUE(app->waitFor(test::named(QStringLiteral("Left Alt 1")), 15000))
        << app->describe().toStdString();
    EXPECT_TRUE(app->all(test::named(QStringLiteral("⌥1"))).empty()) << app->describe().toStdString();
}

TEST_F(OrcaControlsX11Test, TheUpdatesPageShowsItsProductVersionAndExplanation) {
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})",
          QStringLiteral("productUpdates"));
    const auto label = [](const QString& prefix) {
        return [prefix](const ShownObject& o) {
            return o.role == QLatin1String("label") && o.name.startsWith(prefix);
        };
    };
    EXPECT_TRUE(app->waitFor(label(QStringLiteral("版本 ")), 15000)) << app->describe().toStdString();
    EXPECT_TRUE(app->waitFor(label(QStringLiteral("下载并校验后")), 5000)) << app->describe().toStdString();
    EXPECT_TRUE(app->waitFor(label(QStringLiteral("BM 声澜助手")), 5000)) << app->describe().toStdString();
}

}  // namespace
}  // namespace kh
