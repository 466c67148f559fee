// The device tab as a user meets it: the application binary with a temporary HOME on a private
// desktop (Xvfb, openbox, a private session bus with its accessibility bus), its tabs switched with
// the pointer and read through AT-SPI. The pass-through status is read anew each time the tab comes
// on screen: ~/.zshrc changed while another tab shows gives the new status when the device tab
// shows again.

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include "support/desktop_app.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using test::named;
using test::ShownObject;

test::ObjectTest tab(const QString& name) {
    return [name](const ShownObject& o) { return o.role == QLatin1String("page tab") && o.name == name; };
}
test::ObjectTest button(const QString& name) {
    return [name](const ShownObject& o) { return o.role == QLatin1String("push button") && o.name == name; };
}

class DeviceTabAppX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
    }
    bool writeZshrc(const QByteArray& bytes) const {
        QFile file(homePath + QStringLiteral("/.zshrc"));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    // Clicks the tab named `name` and waits until it is the chosen one.
    void choose(const test::DesktopApp& app, const QString& name) {
        auto page = app.waitFor(tab(name));
        ASSERT_TRUE(page) << app.describe().toStdString();
        app.click(*page);
        ASSERT_TRUE(app.waitFor([&](const ShownObject& o) { return tab(name)(o) && o.has("checked"); }))
            << app.describe().toStdString();
    }

    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
};

TEST_F(DeviceTabAppX11Test, ThePassThroughStatusIsReadAgainEachTimeTheTabShows) {
    ASSERT_TRUE(test::writeSettings(homePath, R"({"hasCompletedFirstRunSetup": true,
                                                  "appLanguageOverride": "zh-Hans"})"));
    test::DesktopApp app(desktop, homePath, {QStringLiteral("--ui-test-tab=device")});
    // No ~/.zshrc: the alias is not installed.
    ASSERT_TRUE(app.waitFor(button(QStringLiteral("一键安装 moorpty alias"))))
        << app.output().toStdString() << app.describe().toStdString();

    struct Step {
        QByteArray zshrc;
        QString button;
    };
    const Step steps[] = {
        {QByteArray("\xff\xfe not UTF-8\n"), QStringLiteral("重试检测")},
        {QByteArray("# moorpty-alias (managed by install-moorpty.sh)\n"), QStringLiteral("重新安装")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.button.toStdString());
        choose(app, QStringLiteral("状态"));
        ASSERT_TRUE(writeZshrc(step.zshrc));
        choose(app, QStringLiteral("设备"));
        EXPECT_TRUE(app.waitFor(button(step.button), 10000)) << app.describe().toStdString();
    }
}

}  // namespace
}  // namespace kh
