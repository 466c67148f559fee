// The kit's buttons, icon buttons, switches and checkboxes from the keyboard: each is reached
// with Tab, shows that it has the focus, and is pressed with Space and with Return, one press
// each. A control that does not take the focus (a Rectangle with a MouseArea) fails here.

#include <gtest/gtest.h>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "support/wait_until.h"
#include "ui/kit/theme.h"
#include "ui/view_render.h"

namespace kh {
namespace {

struct ControlCase {
    const char* name;
    const char* file;
    QVariantMap properties;
    // The signal a press emits, and for the switches the value it hands back.
    const char* signal;
    bool handsBackOn;
};

std::vector<ControlCase> controlCases() {
    const auto text = QStringLiteral("text");
    const auto size = QStringLiteral("size");
    const auto kind = QStringLiteral("kind");
    return {
        {"small button", "PushButton.qml", {{text, QStringLiteral("下载模型")}}, SIGNAL(clicked()), false},
        {"toolbar symbol button",
         "PushButton.qml",
         {{size, QStringLiteral("toolbar")}, {QStringLiteral("symbol"), QStringLiteral("plus")}},
         SIGNAL(clicked()),
         false},
        {"destructive toolbar button",
         "PushButton.qml",
         {{size, QStringLiteral("toolbar")},
          {kind, QStringLiteral("destructive")},
          {text, QStringLiteral("Delete")}},
         SIGNAL(clicked()),
         false},
        {"medium button",
         "PushButton.qml",
         {{size, QStringLiteral("medium")}, {text, QStringLiteral("Connect")}},
         SIGNAL(clicked()),
         false},
        {"regular accent button",
         "PushButton.qml",
         {{size, QStringLiteral("regular")},
          {kind, QStringLiteral("accent")},
          {text, QStringLiteral("继续")}},
         SIGNAL(clicked()),
         false},
        {"sheet accent button",
         "PushButton.qml",
         {{size, QStringLiteral("sheet")},
          {kind, QStringLiteral("accent")},
          {QStringLiteral("symbol"), QStringLiteral("plus")},
          {text, QStringLiteral("New Mode")}},
         SIGNAL(clicked()),
         false},
        {"small sheet destructive button",
         "PushButton.qml",
         {{size, QStringLiteral("sheetSmall")},
          {kind, QStringLiteral("destructive")},
          {text, QStringLiteral("删除")}},
         SIGNAL(clicked()),
         false},
        {"icon button",
         "IconButton.qml",
         {{QStringLiteral("symbol"), QStringLiteral("trash")}},
         SIGNAL(clicked()),
         false},
        {"small switch", "SmallSwitch.qml", {}, SIGNAL(flipped(bool)), true},
        {"medium switch, on",
         "SmallSwitch.qml",
         {{size, QStringLiteral("medium")}, {QStringLiteral("checked"), true}},
         SIGNAL(flipped(bool)),
         false},
        {"checkbox", "SmallCheckBox.qml", {{text, QStringLiteral("Codex")}}, SIGNAL(flipped(bool)), true},
    };
}

bool near(QRgb a, QColor b, int limit) {
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue()) <
           limit;
}

// Along the row through the middle of the focus ring's control, from inside its right edge
// outwards: a pixel near the accent colour outside the control, and between the control's edge
// and it a pixel that is not.
bool focusShowsApart(test::ViewRenderer& view, QQuickItem* control) {
    QQuickItem* ring = nullptr;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String("focusRing")) ring = item;
        for (QQuickItem* child : item->childItems())
            if (!ring) walk(child);
    };
    walk(control);
    if (!ring || !ring->isVisible()) return false;
    const QImage image = view.window()->grabWindow();
    const double scale = double(image.width()) / view.window()->width();
    const QRectF box = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
    const int y = int(box.center().y() * scale);
    const int edge = int(box.right() * scale);
    const QColor themeAccent = Theme::instance().accent();
    bool gap = false;
    for (int x = edge; x < std::min(image.width(), edge + int(7 * scale)); ++x) {
        const QRgb p = image.pixel(x, y);
        if (!near(p, themeAccent, 90))
            gap = true;
        else if (gap)
            return true;
    }
    return false;
}

TEST(KitControls, TabFocusesAndSpaceOrReturnPresses) {
    for (const ControlCase& c : controlCases()) {
        SCOPED_TRACE(c.name);
        test::ViewRenderer view;
        QQuickItem* control = view.load(QStringLiteral("qrc:/qt/qml/Kh/Kit/") + QLatin1String(c.file),
                                        c.properties, QSize(160, 40));
        ASSERT_NE(control, nullptr);
        QSignalSpy pressed(control, c.signal);
        ASSERT_TRUE(pressed.isValid());
        view.window()->requestActivate();
        QTest::keyClick(view.window(), Qt::Key_Tab);
        ASSERT_TRUE(test::waitUntil([&] { return control->hasActiveFocus(); }));
        // The focus ring shows for focus from the keyboard, clearly: outside the control, in the
        // accent colour, apart from the control's own fill (also an accent fill) by a gap of
        // another colour.
        EXPECT_TRUE(control->property("visualFocus").toBool());
        // (At its own size, with room around it for the ring.)
        control->setPosition(QPointF(20, 8));
        control->setSize(QSizeF(control->implicitWidth(), control->implicitHeight()));
        EXPECT_TRUE(test::waitUntil([&] { return focusShowsApart(view, control); }))
            << "no focus ring apart from the fill";

        QTest::keyClick(view.window(), Qt::Key_Space);
        ASSERT_EQ(pressed.count(), 1);
        QTest::keyClick(view.window(), Qt::Key_Return);
        ASSERT_EQ(pressed.count(), 2);
        if (c.signal[1] == 'f') {
            // A switch hands back the wanted value and keeps showing what its owner says.
            EXPECT_EQ(pressed.at(0).at(0).toBool(), c.handsBackOn);
            EXPECT_EQ(pressed.at(1).at(0).toBool(), c.handsBackOn);
            EXPECT_EQ(control->property("checked").toBool(), !c.handsBackOn);
        }
    }
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
