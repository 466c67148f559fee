// The screen-reader harness itself: Debian's Orca on a private desktop, with the GTK 3 reference
// window, speaks each kind of control as the kind it is, echoes the keys typed into a plain entry
// and none of those typed into a password entry, and its record is complete at each settle (a
// marker comes after everything said before it).

#include <gtest/gtest.h>

#include <QTest>

#include "support/desktop_app.h"
#include "support/orca_session.h"

namespace kh {
namespace {

class OrcaReferenceX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        orca = std::make_unique<test::OrcaSession>(desktop);
        if (!orca->missing().empty()) GTEST_SKIP() << orca->missing();
        ASSERT_TRUE(orca->ok()) << orca->error() << "\n" << orca->log().right(4000).toStdString();
    }
    std::string record() const { return orca->said().join('\n').toStdString(); }

    test::DesktopSession desktop;
    std::unique_ptr<test::OrcaSession> orca;
};

TEST_F(OrcaReferenceX11Test, SpeaksEachKindAndEchoesOnlyPlainKeys) {
    test::GtkReference reference(desktop);
    ASSERT_TRUE(reference.ready());
    reference.activate();
    // The first control has the focus once the window is active: the entry and the text it holds.
    ASSERT_TRUE(orca->waitFor([](const QString& s) { return s == QLatin1String("Base URL text."); }))
        << record();
    EXPECT_TRUE(orca->waitFor([](const QString& s) {
        return s.startsWith(QLatin1String("https://api.example.com"));
    })) << record();

    qsizetype from = orca->settle();
    ASSERT_GE(from, 0);
    test::pressHeld(desktop, QStringLiteral("Tab"));
    QStringList said = orca->saidSince(from);
    EXPECT_TRUE(said.contains(QStringLiteral("Access Key password text."))) << said.join('\n').toStdString();

    from = orca->settle();
    desktop.xdotool(
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("120"), QStringLiteral("qz")});
    said = orca->saidSince(from);
    EXPECT_FALSE(said.contains(QStringLiteral("q"))) << said.join('\n').toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("z"))) << said.join('\n').toStdString();

    from = orca->settle();
    test::pressHeld(desktop, QStringLiteral("Tab"));
    said = orca->saidSince(from);
    EXPECT_TRUE(said.contains(QStringLiteral("Autostart toggle button not pressed.")))
        << said.join('\n').toStdString();

    from = orca->settle();
    test::pressHeld(desktop, QStringLiteral("space"));
    said = orca->saidSince(from);
    EXPECT_TRUE(said.contains(QStringLiteral("pressed"))) << said.join('\n').toStdString();

    from = orca->settle();
    test::pressHeld(desktop, QStringLiteral("Tab"));
    test::pressHeld(desktop, QStringLiteral("Tab"));
    said = orca->saidSince(from);
    EXPECT_TRUE(said.contains(QStringLiteral("Language combo box."))) << said.join('\n').toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("English."))) << said.join('\n').toStdString();
    EXPECT_TRUE(orca->alive());
}

// The utterance of one line of Orca's debug file.
TEST(OrcaUtteranceTest, ReadsTheQuotedTextOfASpeechLine) {
    const struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"09:30:18.26 - SPEECH OUTPUT: 'Autostart toggle button not pressed.'{'established': False}",
         "Autostart toggle button not pressed."},
        {"09:30:18.72 - SPEECH OUTPUT: 'a ' {'established': False}", "a"},
        {"09:30:18.72 - SPEECH OUTPUT: 'it's 5' voice=uppercase", "it's 5"},
        {"09:30:18.72 - SPEECH OUTPUT: ''{'established': False}", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::OrcaSession::utterance(QString::fromUtf8(c.line)), QString::fromUtf8(c.text))
            << c.line;
    EXPECT_TRUE(test::OrcaSession::utterance(QStringLiteral("09:30 - BRAILLE LINE: 'x'")).isNull());
}

}  // namespace
}  // namespace kh
