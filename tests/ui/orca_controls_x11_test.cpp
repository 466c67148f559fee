// What Debian's screen reader, Orca, speaks for each kind of control of the application binary,
// beside a GTK 3 control of the same kind under the same Orca (the reference for a correct one),
// on a private desktop with keys held as people hold them:
//
// - A text field or box says the text it holds on entering it, as a GTK entry does (Qt 6.4's own
//   interface reports no attribute run of the text, and Orca then reads nothing of it).
// - A greyed button is neither enabled nor sensitive on the tree (Qt 6.4 leaves them both on).
// - The fast-LLM timeout slider says its unit with its name, as GTK's slider says its name.
// - A button whose text changes after its action ("检测配置" turning into "重新检测") says its new
//   text, and has the keyboard focus again once it is no longer greyed.
// - The ☰ menu is a named menu whose entries are menu items: opening it says the first entry,
//   as a GTK menu does, and no unnamed "dialog".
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

#include <algorithm>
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

TEST_F(OrcaControlsX11Test, AFieldSaysTheTextItHoldsOnEnteringIt) {
    // The reference: a GTK entry says its name and role, then its text.
    {
        const auto reference = openReference();
        ASSERT_TRUE(reference) << record();
        const QStringList said = orca->saidSince(0);
        const qsizetype at = said.indexOf(QStringLiteral("Base URL text."));
        ASSERT_GE(at, 0) << joined(said);
        ASSERT_TRUE(said.value(at + 1).startsWith(QStringLiteral("https://api.example.com"))) << joined(said);
    }
    const struct {
        const char* category;
        const char* settings;
        const char* name;
        const char* text;
    } fields[] = {
        {"general", R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans",
                        "deepseekBaseURL": "https://llm.example.org/v1", "deepseekModel": "qwen-turbo"})",
         "Base URL", "https://llm.example.org/v1"},
        {"general", R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans",
                        "deepseekBaseURL": "https://llm.example.org/v1", "deepseekModel": "qwen-turbo"})",
         "Model", "qwen-turbo"},
        {"voice",
         R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans", "asrEngine": "local",
                      "customHotwords": "Kestrelia\nTonewand"})",
         "自定义热词", "Kestrelia"},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.name);
        app.reset();
        start(field.settings, QString::fromLatin1(field.category));
        const QString entering = QString::fromUtf8(field.name) + QStringLiteral(" text.");
        const QStringList entered = tabUntil([&](const QString& s) { return s == entering; });
        ASSERT_FALSE(entered.isEmpty()) << record();
        const QString text = QString::fromUtf8(field.text);
        EXPECT_TRUE(std::any_of(entered.begin() + entered.indexOf(entering), entered.end(),
                                [&](const QString& s) { return s.startsWith(text); }))
            << joined(entered);
        // Typing is echoed and the arrows read the text as before.
        sayFor(QStringLiteral("End"));
        EXPECT_TRUE(sayForTyping(QStringLiteral("q")).contains(QStringLiteral("q"))) << record();
        EXPECT_TRUE(sayFor(QStringLiteral("Left")).contains(QStringLiteral("q"))) << record();
    }
}

TEST_F(OrcaControlsX11Test, AGreyedButtonIsNeitherEnabledNorSensitive) {
    // The set-up's last page with a recogniser that is not ready: its two exits are greyed, its
    // "上一步" is not; the fast-LLM "保存" is greyed while nothing is filled in.
    ASSERT_TRUE(test::writeSettings(homePath, R"({"appLanguageOverride": "zh-Hans", "asrEngine": "local"})"));
    app = std::make_unique<test::DesktopApp>(desktop, homePath, QStringList{});
    ASSERT_TRUE(app->waitFor(test::named(QStringLiteral("下一步")))) << app->output().toStdString();
    ASSERT_TRUE(orca->waitFor(startsWith(QStringLiteral("下一步")), 0, 60000)) << record();
    for (const char* page : {"2 / 4", "3 / 4", "4 / 4"}) {
        const qsizetype from = orca->settle();
        test::pressHeld(desktop, QStringLiteral("space"));
        ASSERT_TRUE(orca->waitFor([&](const QString& s) { return s.contains(QLatin1String(page)); }, from))
            << record();
    }
    ASSERT_TRUE(app->waitFor(test::named(QStringLiteral("完成设置")), 15000))
        << app->describe().toStdString();
    for (const char* greyed : {"完成设置", "暂不配置", "保存"}) {
        SCOPED_TRACE(greyed);
        const auto found = app->waitFor(test::named(QString::fromUtf8(greyed)), 5000);
        ASSERT_TRUE(found) << app->describe().toStdString();
        EXPECT_FALSE(found->has(QStringLiteral("enabled"))) << found->states.toStdString();
        EXPECT_FALSE(found->has(QStringLiteral("sensitive"))) << found->states.toStdString();
    }
    const auto back = app->waitFor(test::named(QStringLiteral("上一步")), 5000);
    ASSERT_TRUE(back) << app->describe().toStdString();
    EXPECT_TRUE(back->has(QStringLiteral("enabled")));
}

TEST_F(OrcaControlsX11Test, TheTimeoutSliderSaysItsUnit) {
    // The reference: a GTK slider says its name, its role and its value.
    {
        const auto reference = openReference();
        ASSERT_TRUE(reference) << record();
        const QStringList entered = tabUntil(startsWith(QStringLiteral("Timeout")), 8);
        ASSERT_TRUE(entered.contains(QStringLiteral("Timeout horizontal slider 30."))) << joined(entered);
    }
    start(
        R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans", "deepseekTimeoutSeconds": 6})",
        QStringLiteral("general"));
    const QStringList entered =
        tabUntil([](const QString& s) { return s.contains(QStringLiteral(" slider ")); });
    ASSERT_FALSE(entered.isEmpty()) << record();
    EXPECT_TRUE(std::any_of(entered.begin(), entered.end(), [](const QString& s) {
        return s.startsWith(QStringLiteral("超时（秒） slider"));
    })) << joined(entered);
}

TEST_F(OrcaControlsX11Test, AButtonThatChangesItsTextSaysTheNewOne) {
    // A check that fails at once: its server's name never resolves.
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans", "asrEngine": "doubao",
              "doubaoServiceHost": "kestrelia-errors.invalid"})",
          QStringLiteral("voice"));
    ASSERT_FALSE(tabUntil([](const QString& s) { return s == QStringLiteral("App Key text."); }).isEmpty())
        << record();
    sayForTyping(QStringLiteral("app123"));
    sayFor(QStringLiteral("Tab"));
    sayForTyping(QStringLiteral("acc456"));
    ASSERT_FALSE(
        tabUntil([](const QString& s) { return s == QStringLiteral("检测配置 push button."); }, 5).isEmpty())
        << record();
    const qsizetype from = orca->settle();
    test::pressHeld(desktop, QStringLiteral("space"));
    EXPECT_TRUE(
        orca->waitFor([](const QString& s) { return s.contains(QStringLiteral("重新检测")); }, from, 30000))
        << joined(orca->saidSince(from));
    const auto button = app->waitFor(test::named(QStringLiteral("重新检测")), 10000);
    ASSERT_TRUE(button) << app->describe().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = app->waitFor(test::named(QStringLiteral("重新检测")), 1000);
            return now && now->has(QStringLiteral("focused"));
        },
        10000))
        << app->describe().toStdString();
}

TEST_F(OrcaControlsX11Test, TheMenuIsANamedMenuOfMenuItems) {
    // The reference: a GTK menu opened from its button says its first entry reached.
    {
        const auto reference = openReference();
        ASSERT_TRUE(reference) << record();
        ASSERT_FALSE(tabUntil(startsWith(QStringLiteral("Main menu")), 10).isEmpty()) << record();
        const QStringList opened = sayFor(QStringLiteral("space"));
        for (const QString& s : opened)
            EXPECT_FALSE(s.contains(QStringLiteral("dialog"))) << joined(opened);
        sayFor(QStringLiteral("Escape"));
    }
    start(R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans"})",
          QStringLiteral("general"));
    ASSERT_FALSE(tabUntil(startsWith(QStringLiteral("应用菜单"))).isEmpty()) << record();
    const QStringList opened = sayFor(QStringLiteral("space"));
    EXPECT_TRUE(opened.contains(QStringLiteral("隐藏面板."))) << joined(opened);
    for (const QString& s : opened)
        EXPECT_FALSE(s.contains(QStringLiteral("dialog"))) << joined(opened);
    const auto menu = app->waitFor(test::role(QStringLiteral("popup menu")), 5000);
    ASSERT_TRUE(menu) << app->describe().toStdString();
    EXPECT_EQ(menu->name, QStringLiteral("应用菜单"));
    EXPECT_TRUE(app->all(test::role(QStringLiteral("dialog"))).empty()) << app->describe().toStdString();
    for (const char* entry : {"隐藏面板", "开始录音", "退出"}) {
        const auto item = app->waitFor(test::named(QString::fromUtf8(entry)), 5000);
        ASSERT_TRUE(item) << app->describe().toStdString();
        EXPECT_EQ(item->role, QStringLiteral("menu item")) << entry;
    }
    sayFor(QStringLiteral("Escape"));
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
