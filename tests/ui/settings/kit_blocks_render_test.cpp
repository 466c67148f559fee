// The four settings blocks rendered offscreen at the process's scale, light and dark: PNGs under
// settings-shots/ in the build folder, no text wider than its box, a long detail wraps with the
// switch staying at the top right, and the controls hand back the clicked value without keeping
// a state of their own.

#include <gtest/gtest.h>
#include <QDir>
#include <QTest>

#include "ui/kit/theme.h"
#include "ui/view_render.h"

namespace kh {
namespace {

const QString kShots = QStringLiteral(KH_BINARY_DIR "/settings-shots");
const QString kDemo =
    QUrl::fromLocalFile(QStringLiteral(KH_SOURCE_DIR "/tests/ui/settings/KitBlocksDemo.qml")).toString();

QString shotName(const QString& name, const test::ViewRenderer& r) {
    return kShots + QStringLiteral("/%1@%2x.png").arg(name).arg(r.scale());
}

TEST(SettingsKitBlocks, RenderLightAndDarkWithoutClippedTexts) {
    QDir().mkpath(kShots);
    for (bool dark : {false, true}) {
        Theme::instance().setDark(dark);
        test::ViewRenderer r;
        ASSERT_TRUE(r.load(kDemo, {}, QSize(516, 420)));
        r.shoot(shotName(dark ? "kit-blocks-dark" : "kit-blocks", r));
        EXPECT_TRUE(r.clippedTexts().empty()) << r.clippedTexts().front();
    }
    Theme::instance().setDark(false);
}

TEST(SettingsKitBlocks, LongDetailWrapsAndSwitchStaysTopRight) {
    test::ViewRenderer r;
    QQuickItem* root = r.load(kDemo, {}, QSize(516, 420));
    ASSERT_TRUE(root);
    r.shoot({});
    QQuickItem* row = r.find(QStringLiteral("secondRow"));
    ASSERT_TRUE(row);
    EXPECT_GT(row->height(), 45.0);  // the title and three lines of detail
    const auto children = row->childItems();
    QQuickItem* track = children.last()->childItems().first();
    EXPECT_NEAR(track->mapToItem(row, QPointF(0, 0)).y(), 0.0, 0.5);
    EXPECT_NEAR(track->mapToItem(row, QPointF(track->width(), 0)).x(), row->width(), 0.5);
}

TEST(SettingsKitBlocks, ClicksHandTheValueBack) {
    test::ViewRenderer r;
    QQuickItem* root = r.load(kDemo, {}, QSize(516, 420));
    ASSERT_TRUE(root);
    r.shoot({});
    QQuickItem* row = r.find(QStringLiteral("firstRow"));
    QQuickItem* track = row->childItems().last()->childItems().first();
    const QPointF inTrack = track->mapToScene(QPointF(track->width() / 2, track->height() / 2));
    QTest::mouseClick(r.window(), Qt::LeftButton, {}, inTrack.toPoint());
    EXPECT_FALSE(root->property("first").toBool());
    QTest::mouseClick(r.window(), Qt::LeftButton, {}, inTrack.toPoint());
    EXPECT_TRUE(root->property("first").toBool());

    QQuickItem* modes = r.find(QStringLiteral("modes"));
    ASSERT_TRUE(modes);
    EXPECT_DOUBLE_EQ(modes->width(), 228.0);
    const QPointF third = modes->mapToScene(QPointF(modes->width() * 5 / 6, modes->height() / 2));
    QTest::mouseClick(r.window(), Qt::LeftButton, {}, third.toPoint());
    EXPECT_EQ(root->property("mode").toString(), QStringLiteral("hidden"));
    QTest::mouseClick(r.window(), Qt::LeftButton, {}, third.toPoint());
    EXPECT_EQ(root->property("mode").toString(), QStringLiteral("hidden"));
}

}  // namespace
}  // namespace kh
