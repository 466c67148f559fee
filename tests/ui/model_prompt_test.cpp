// The first-run model prompt: its rules on the view model, and the real QML card rendered
// offscreen in each state (PNGs under model-prompt-shots/ in the build folder) with its rows,
// button states and texts read back from the live item tree.

#include "l10n/app_l10n.h"
#include "ui/model_prompt/first_run_guide_model.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QImage>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

namespace kh {
namespace {

const QString kShots = QStringLiteral(KH_BINARY_DIR "/model-prompt-shots");

struct Rules {
    const char* label;
    ModelDownloadState state;
    bool enabled;
    bool progress;
    QString progressText;
    bool failure;
};

TEST(FirstRunGuideModel, RowsAndButtonFollowTheState) {
    const QString msg = QStringLiteral("下载 model_quant.onnx 失败: HTTP 403");
    const std::vector<Rules> table = {
        {"not downloaded", ModelDownloadState::notDownloaded(), true, false, {}, false},
        {"downloading 0.426", ModelDownloadState::downloading(0.426), false, true,
         QString::fromStdString(AppL10n::tr("下载中 %@%", "42")), false},
        {"downloading 0.999", ModelDownloadState::downloading(0.999), false, true,
         QString::fromStdString(AppL10n::tr("下载中 %@%", "99")), false},
        {"verifying", ModelDownloadState::verifying(), false, false, {}, false},
        {"failed", ModelDownloadState::failed(msg.toStdString()), true, false, {}, true},
        {"ready", ModelDownloadState::ready(), true, false, {}, false},
    };
    int downloads = 0;
    FirstRunGuideModel model([&] { ++downloads; }, [] {});
    for (const auto& row : table) {
        SCOPED_TRACE(row.label);
        model.setState(row.state);
        EXPECT_EQ(model.downloadEnabled(), row.enabled);
        EXPECT_EQ(model.showProgress(), row.progress);
        EXPECT_EQ(model.progressText(), row.progressText);
        EXPECT_EQ(model.showFailure(), row.failure);
        EXPECT_EQ(model.failureText(), row.failure ? msg : QString());
        const int before = downloads;
        model.download();
        EXPECT_EQ(downloads, before + (row.enabled ? 1 : 0));  // no second run while one is going
    }
    EXPECT_EQ(AppL10n::tr("下载中 %@%", "42").back(), '%');
}

class FirstRunGuideRender : public ::testing::Test {
protected:
    FirstRunGuideRender() {
        QDir().mkpath(kShots);
        view.rootContext()->setContextProperty(QStringLiteral("guide"), &model);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setColor(Qt::white);
        view.setSource(QUrl(QString::fromLatin1(kFirstRunGuideQml)));
        view.resize(420, 100);
        view.show();
    }
    // The card goes first and the scene is drawn once without it: a view destroyed with its
    // items still in the scene keeps the texture of the progress bar's image (Qt's software
    // renderer never frees it).
    ~FirstRunGuideRender() override {
        view.setSource(QUrl());
        QTest::qWait(50);
    }
    QQuickItem* item(const char* name) {
        return view.rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name));
    }
    QImage shoot(const QString& name) {
        QTest::qWait(50);
        // A grab renders once, which polishes the layouts: only then is the content's height current
        // (on a loaded machine no frame may have come yet).
        view.grabWindow();
        view.resize(420, static_cast<int>(view.rootObject()->implicitHeight()));
        QTest::qWait(300);
        QImage image = view.grabWindow();
        image.save(kShots + QLatin1Char('/') + name + QStringLiteral(".png"));
        return image;
    }
    int cloudPresses = 0;
    int downloads = 0;
    FirstRunGuideModel model{[this] { ++downloads; }, [this] { ++cloudPresses; }};
    QQuickView view;
};

bool hasRed(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 120 && c.blue() < 120) return true;
        }
    return false;
}

TEST_F(FirstRunGuideRender, EachStateRendersItsRows) {
    ASSERT_TRUE(view.rootObject()) << view.errors().value(0).toString().toStdString();

    model.setState(ModelDownloadState::notDownloaded());
    const QImage idle = shoot(QStringLiteral("not-downloaded"));
    EXPECT_TRUE(item("downloadButton")->isEnabled());
    EXPECT_TRUE(item("cloudButton")->isEnabled());
    EXPECT_FALSE(item("progressRow")->isVisible());
    EXPECT_FALSE(item("failureText")->isVisible());
    EXPECT_EQ(item("title")->property("text").toString(), QStringLiteral("首次使用需先下载离线模型"));
    EXPECT_FALSE(hasRed(idle));

    model.setState(ModelDownloadState::downloading(0.426));
    const QImage downloading = shoot(QStringLiteral("downloading-0.426"));
    EXPECT_FALSE(item("downloadButton")->isEnabled());
    EXPECT_TRUE(item("progressRow")->isVisible());
    EXPECT_DOUBLE_EQ(item("progressBar")->property("value").toDouble(), 0.426);
    EXPECT_EQ(item("progressText")->property("text").toString(), model.progressText());
    EXPECT_GT(downloading.height(), idle.height());  // the progress row adds height

    model.setState(ModelDownloadState::verifying());
    const QImage verifying = shoot(QStringLiteral("verifying"));
    EXPECT_FALSE(item("downloadButton")->isEnabled());
    EXPECT_FALSE(item("progressRow")->isVisible());
    EXPECT_EQ(verifying.height(), idle.height());

    model.setState(ModelDownloadState::failed(
        "SHA256 不匹配: model_quant.onnx (期望 0123456789ab…, 实际 ba7816bf8f01…)"));
    const QImage failed = shoot(QStringLiteral("failed"));
    EXPECT_TRUE(item("downloadButton")->isEnabled());
    EXPECT_TRUE(item("failureText")->isVisible());
    EXPECT_TRUE(hasRed(failed));

    // "切到豆包云端" changes only the engine setting: state and card stay.
    QMetaObject::invokeMethod(item("cloudButton"), "clicked");
    EXPECT_EQ(cloudPresses, 1);
    EXPECT_EQ(model.state().kind, ModelDownloadState::Kind::failed);
    QMetaObject::invokeMethod(item("downloadButton"), "clicked");
    EXPECT_EQ(downloads, 1);
}

}  // namespace
}  // namespace kh
