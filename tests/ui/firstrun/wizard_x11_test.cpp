// The first-run wizard's pages 3 and 4 walked as a user does it: the application binary with a
// fresh HOME on a private desktop (Xvfb, openbox, a private session bus with its accessibility
// bus and a real gnome-keyring), driven with xdotool, read through AT-SPI.
//
// Page 3 downloads the local model from a loopback model host (held at half the bytes: the
// caption says "下载中 50%"), then the cloud keys typed in land in the keyring (`secret-tool
// lookup`), not in settings.json. Page 4 tests the fast LLM against a loopback chat-completions
// server answering 200, 401 and not at all: the status line says what happened, and only the
// 200 switches proofreading on. "完成设置" with a plain-http address on another host stays on the
// page with the reason; with the address mended it records the set-up and hands over to the main
// content.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <nlohmann/json.hpp>

#include <iostream>

#include "model_host.h"
#include "support/desktop_app.h"
#include "support/fake_chat_server.h"
#include "support/secret_service.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using test::named;
using test::ShownObject;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value `secret-tool` finds for one of the application's accounts ("" when none).
QString keyringValue(const test::DesktopSession& desktop, const QString& account) {
    return test::runTurning(QStringLiteral("secret-tool"),
                            {"lookup", "server", "com.brightmoor.KestreliaHost", "user", account},
                            desktop.environment());
}

std::optional<bool> proofreading(const QString& settingsFile) {
    const auto json = nlohmann::json::parse(readFile(settingsFile).toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains("deepseekPostprocessEnabled")) return std::nullopt;
    const auto& v = json["deepseekPostprocessEnabled"];
    return v.is_boolean() ? std::optional<bool>(v.get<bool>()) : std::nullopt;
}

// The text fields of the wizard's left column, top to bottom.
std::vector<ShownObject> fields(const test::DesktopApp& app) {
    return app.all([](const ShownObject& o) {
        return (o.role == QLatin1String("text") || o.role == QLatin1String("password text")) && o.width > 100;
    });
}

// The screen as it is now, into wizard-x11-shots/<name>.png in the build folder (for a person to
// look at; nothing is compared). Nothing without ImageMagick's `import`.
void shoot(const test::DesktopSession& desktop, const QString& name) {
    if (QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty()) return;
    const QString folder = QStringLiteral(KH_BINARY_DIR "/wizard-x11-shots");
    QDir().mkpath(folder);
    test::runTurning(QStringLiteral("import"),
                     {"-window", "root", folder + QLatin1Char('/') + name + QStringLiteral(".png")},
                     desktop.environment());
}

// Clicks into a field, selects what it holds and types `text` over it.
void fill(const test::DesktopApp& app, const ShownObject& field, const QString& text) {
    app.click(field);
    app.key(QStringLiteral("ctrl+a"));
    app.type(text);
}

TEST(WizardX11Test, PagesThreeAndFourDownloadStoreKeysAndTestTheFastLLM) {
    test::DesktopSession desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
        GTEST_SKIP() << "secret-tool (libsecret-tools) is not installed";
    test::TempHome home;  // the keyring lands here too
    test::SecretService keyring(desktop.busAddress());
    if (!keyring.ready()) GTEST_SKIP() << "gnome-keyring is not available";
    const QString homePath = QString::fromStdString(home.path().string());
    ASSERT_TRUE(test::writeSettings(homePath, R"({"appLanguageOverride": "zh-Hans"})"));

    // The model host: a 600,000-byte model and a small file, the model held at exactly half of all.
    test::ModelHost host(home.path() / "model-host");
    ASSERT_TRUE(host.started());
    ModelManifest manifest;
    manifest.version = "seaco-paraformer-zh-2024-2";
    manifest.files.push_back(
        host.publish("/files/model_quant.onnx", "model_quant.onnx", test::modelBytes(600'000, 1)));
    manifest.files.push_back(host.publish("/files/config.yaml", "config.yaml", test::modelBytes(1'000, 2)));
    host.publishManifest(manifest);
    host.setControl(R"({"hold": {"/files/model_quant.onnx": 300500}})");

    test::FakeChatServer chat;
    chat.script.body = test::chatReply("测试 KestreliaHost DeepSeek 忠实校对连接。");

    test::DesktopApp app(desktop, homePath,
                         {QStringLiteral("--ui-test-model-host=") + QString::fromStdString(host.url(""))});

    // Page 1: trusted (the accessibility bus is on); pages 1 and 2 go by with "下一步".
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("1 / 4")))) << app.output().toStdString();
    for (const char* counter : {"2 / 4", "3 / 4"}) {
        auto next = app.waitFor(named(QStringLiteral("下一步")));
        ASSERT_TRUE(next) << app.describe().toStdString();
        app.click(*next);
        ASSERT_TRUE(app.waitFor(named(QString::fromUtf8(counter)))) << app.describe().toStdString();
    }

    // Page 3, local engine: the download runs to the held half, then on to the ready set.
    auto download = app.waitFor(named(QStringLiteral("下载模型")));
    ASSERT_TRUE(download) << app.describe().toStdString();
    app.click(*download);
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("下载中 50%")))) << app.describe().toStdString();
    shoot(desktop, QStringLiteral("page3-download-half"));
    host.setControl("{}");
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("本地模型已就绪")))) << app.describe().toStdString();
    EXPECT_FALSE(host.requests().empty());

    // The cloud engine: both keys typed, then read back from the keyring.
    auto cloud = app.waitFor(named(QStringLiteral("豆包云端")));
    ASSERT_TRUE(cloud);
    app.click(*cloud);
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("需要 App Key 和 Access Key"))))
        << app.describe().toStdString();
    std::vector<ShownObject> keyFields = fields(app);
    ASSERT_EQ(keyFields.size(), 2u) << app.describe().toStdString();
    fill(app, keyFields[0], QStringLiteral("app-key-3141"));
    app.key(QStringLiteral("Tab"));
    app.type(QStringLiteral("access-key-2718"));
    app.key(QStringLiteral("Tab"));
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("豆包配置已填写")))) << app.describe().toStdString();
    shoot(desktop, QStringLiteral("page3-cloud-keys"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return keyringValue(desktop, QStringLiteral("doubaoAccessKey")) ==
                   QLatin1String("access-key-2718");
        },
        10000));
    EXPECT_EQ(keyringValue(desktop, QStringLiteral("doubaoAppKey")), QStringLiteral("app-key-3141"));
    const QByteArray settings = readFile(app.settingsFile());
    EXPECT_FALSE(settings.contains("app-key-3141"));
    EXPECT_FALSE(settings.contains("access-key-2718"));

    // Page 4: key, base URL and model typed; each server answer shown in the status line.
    auto next = app.waitFor(named(QStringLiteral("下一步")));
    ASSERT_TRUE(next);
    app.click(*next);
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("4 / 4")))) << app.describe().toStdString();
    std::vector<ShownObject> llmFields = fields(app);
    ASSERT_EQ(llmFields.size(), 3u) << app.describe().toStdString();
    fill(app, llmFields[0], QStringLiteral("sk-wizard-1618"));
    fill(app, llmFields[1], QString::fromStdString(chat.baseURL()));
    fill(app, llmFields[2], QStringLiteral("deepseek-chat"));

    struct ServerCase {
        const char* name;
        int status;
        int delayMs;
        const char* shown;  // the status line, as a pattern
        bool proofreadingAfter;
    };
    const ServerCase cases[] = {
        {"200", 200, 0, "^连接成功 \\d+ms$", true},
        {"401", 401, 0, "^连接失败: 服务器拒绝访问（HTTP 401）$", true},
        {"time-out", 200, 60'000, "^连接失败: 请求超时（the request timed out）$", true},
    };
    QString previous;
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.name);
        chat.script.status = c.status;
        chat.script.delayMs = c.delayMs;
        if (c.status == 401)
            chat.script.body =
                R"({"error":{"message":"Authentication Fails","type":"authentication_error"}})";
        const std::size_t before = chat.received.size();
        auto test = app.waitFor(named(QStringLiteral("测试连接")));
        ASSERT_TRUE(test) << app.describe().toStdString();
        app.click(*test);
        const QRegularExpression shown(QString::fromUtf8(c.shown));
        auto status = app.waitFor(
            [&](const ShownObject& o) {
                // The status line announces itself: a notification.
                return o.role == QLatin1String("notification") && o.name != previous &&
                       (o.name.startsWith(QStringLiteral("连接")) ||
                        o.name.startsWith(QStringLiteral("API")));
            },
            40000);
        ASSERT_TRUE(status) << app.describe().toStdString();
        EXPECT_TRUE(shown.match(status->name).hasMatch()) << status->name.toStdString();
        previous = status->name;
        shoot(desktop, QStringLiteral("page4-") + QString::fromLatin1(c.name));
        std::cout << "[wizard page 4] " << c.name << ": " << status->name.toStdString() << "\n";
        ASSERT_GT(chat.received.size(), before);
        EXPECT_EQ(chat.received.back().headers["authorization"], "Bearer sk-wizard-1618");
        EXPECT_EQ(proofreading(app.settingsFile()), c.proofreadingAfter);
        EXPECT_EQ(keyringValue(desktop, QStringLiteral("deepseekAPIKey")), QStringLiteral("sk-wizard-1618"));
        // Wait until the button is back before the next case.
        ASSERT_TRUE(app.waitFor(named(QStringLiteral("测试连接"))));
    }
    EXPECT_FALSE(readFile(app.settingsFile()).contains("sk-wizard-1618"));

    // "完成设置" with a plain-http address on another host: the key may not go there, so nothing is
    // saved and the wizard stays on its last page, saying why and how to finish without it.
    llmFields = fields(app);
    ASSERT_EQ(llmFields.size(), 3u) << app.describe().toStdString();
    fill(app, llmFields[1], QStringLiteral("http://llm.example.com/v1"));
    auto finish = app.waitFor(named(QStringLiteral("完成设置")));
    ASSERT_TRUE(finish) << app.describe().toStdString();
    app.click(*finish);
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("Base URL 需以 https:// 开头（本机地址可用 http://）"))))
        << app.describe().toStdString();
    EXPECT_TRUE(app.waitFor(named(QStringLiteral(
        "AI 增强设置未能保存，设置尚未完成。请修改后再点“完成设置”，或点“暂不配置”只完成其余设置。"))))
        << app.describe().toStdString();
    shoot(desktop, QStringLiteral("page4-finish-refused"));
    EXPECT_FALSE(app.all(named(QStringLiteral("4 / 4"))).empty()) << app.describe().toStdString();
    EXPECT_FALSE(readFile(app.settingsFile()).contains("hasCompletedFirstRunSetup"));
    EXPECT_FALSE(readFile(app.settingsFile()).contains("llm.example.com"));

    // The address mended, "完成设置": the flags written, proofreading stays on (the tests saved a
    // complete configuration; a failed one does not switch it off), and the same window goes on to
    // the main content.
    llmFields = fields(app);  // the page grew by the note
    ASSERT_EQ(llmFields.size(), 3u) << app.describe().toStdString();
    fill(app, llmFields[1], QString::fromStdString(chat.baseURL()));
    ASSERT_TRUE(app.waitFor([&](const ShownObject& o) {
        return o.role == QLatin1String("text") && o.text == QString::fromStdString(chat.baseURL());
    })) << app.describe().toStdString();
    finish = app.waitFor(named(QStringLiteral("完成设置")));
    ASSERT_TRUE(finish) << app.describe().toStdString();
    app.click(*finish);
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("状态")))) << app.describe().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return readFile(app.settingsFile()).contains("\"hasCompletedFirstRunSetup\": true"); }, 10000));
    EXPECT_TRUE(readFile(app.settingsFile()).contains("\"hasSkippedFirstRunSetup\": false"));
    EXPECT_EQ(proofreading(app.settingsFile()), true);
}

}  // namespace
}  // namespace kh
