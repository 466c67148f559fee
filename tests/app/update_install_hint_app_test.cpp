// A release downloaded through the wired application from a loopback update host, for each kind
// of installation: the product updates page, opened as the user opens it, offers the download; a
// click on its button fetches and proves the file, and the page then says what to do with it for
// this copy (the package command for the Debian package, the source steps for a build from the
// tree), naming the file.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cstdlib>
#include <string>

#include "base/process_runner.h"
#include "base/settings.h"
#include "host_app_fixture.h"
#include "platform/fake/fake_file_manager.h"
#include "support/wait_until.h"
#include "ui/main/main_window_controller.h"
#include "updates/release_host.h"
#include "updates/update_host.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// Every item the window shows or holds, through the visual tree (pages are not QObject children).
void updatePageItems(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    for (QQuickItem* child : item->childItems()) {
        if (name.isEmpty() || child->objectName() == name) out.push_back(child);
        updatePageItems(child, name, out);
    }
}

QList<QQuickItem*> updatePageItemsNamed(QQuickWindow* window, const QString& name) {
    QList<QQuickItem*> out;
    updatePageItems(window->contentItem(), name, out);
    return out;
}

QQuickItem* shownItem(QQuickWindow* window, const QString& name) {
    for (QQuickItem* item : updatePageItemsNamed(window, name))
        if (item->isVisible()) return item;
    return nullptr;
}

// A click as the pointer gives it: pressed and let go a moment later on the item's centre.
void clickItem(QQuickWindow* window, QQuickItem* item) {
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, {}, centre);
    QTest::mouseRelease(window, Qt::LeftButton, {}, centre, 120);
}

std::string dumpUpdatePage(QQuickWindow* window) {
    std::string out;
    for (QQuickItem* item : updatePageItemsNamed(window, QString()))
        if (!item->objectName().isEmpty())
            out += item->objectName().toStdString() + "=" + item->property("text").toString().toStdString() +
                   (item->isVisible() ? "" : " (hidden)") + "\n";
    return out;
}

struct KindCase {
    const char* name;
    AppInstallKind kind;
    const char* file;  // as published below /releases/
    const char* hint;
};

class UpdateInstallHintApp : public test::HostAppTest, public ::testing::WithParamInterface<KindCase> {
protected:
    void TearDown() override {
        test::HostAppTest::TearDown();
        ::unsetenv("SSL_CERT_FILE");
    }
};

TEST_P(UpdateInstallHintApp, AVerifiedDownloadSaysHowToInstallIt) {
    const KindCase& c = GetParam();
    if (!findExecutable("openssl")) GTEST_SKIP() << "openssl not installed";
    test::ReleaseHost host(home.file("host"));
    ASSERT_TRUE(host.started()) << host.error();
    ::setenv("SSL_CERT_FILE", host.certificateFile().c_str(), 1);
    const std::string path = std::string("/releases/") + c.file;
    std::string bytes;
    for (int i = 0; i < 4096; ++i)
        bytes += "release " + std::to_string(i) + "\n";
    const std::string digest =
        QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    host.serve("/compatibility.json", {200, test::manifestJson("999.0.0", path)});
    host.serve(path, {200, bytes});
    host.serve(path + ".sha256", {200, digest + "  " + c.file + "\n"});
    {
        SettingsStore seed(home.file(".config/KestreliaHost/settings.json"));
        seed.set("updateHost", host.origin());
        seed.flush();
    }
    FakeFileManager* files = nullptr;
    adjustPorts = [&](PlatformPorts& ports) {
        ports.installKind = c.kind;
        ports.makeFileManager = [&files] {
            auto f = std::make_unique<FakeFileManager>();
            files = f.get();
            return f;
        };
    };
    UITestFlags flags;
    flags.forcedInitialTabTag = 4;
    flags.forcedSettingsCategory = SettingsCategory::productUpdates;
    makeApp(true, flags);
    app->start();
    spin();
    QQuickWindow* window = inside(*app).windowController()->window();
    ASSERT_NE(window, nullptr);

    // The start's automatic check found the release: the button offers the download.
    QQuickItem* button = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            button = shownItem(window, QStringLiteral("updateButton"));
            return button && button->property("text").toString() == QStringLiteral("下载更新");
        },
        30s))
        << host.requests().size() << dumpUpdatePage(window) << debugLogText();
    EXPECT_EQ(shownItem(window, QStringLiteral("installHint")), nullptr);
    clickItem(window, button);

    QQuickItem* hint = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            hint = shownItem(window, QStringLiteral("installHint"));
            return hint != nullptr;
        },
        30s));
    EXPECT_EQ(hint->property("text").toString(), QString::fromUtf8(c.hint));
    const std::string saved = std::string("KestreliaHost-v999.0.0") +
                              (c.kind == AppInstallKind::debianPackage ? ".deb" : ".tar.gz");
    EXPECT_EQ(readWholeFile(AppUpdateStorage::updatesDirectory() / saved), bytes);
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->revealed.size(), 1u);
    EXPECT_EQ(files->revealed[0], AppUpdateStorage::updatesDirectory());
    EXPECT_EQ(host.count(path), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateInstallHintApp,
    ::testing::Values(KindCase{"DebianPackage", AppInstallKind::debianPackage,
                               "KestreliaHost-999.0.0_amd64.deb",
                               "在更新文件夹中运行 sudo apt install ./KestreliaHost-v999.0.0.deb 完成安装"},
                      KindCase{"SourceBuild", AppInstallKind::source, "KestreliaHost-999.0.0.tar.gz",
                               "解压 KestreliaHost-v999.0.0.tar.gz（或更新源码检出）后运行 scripts/run"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kh
