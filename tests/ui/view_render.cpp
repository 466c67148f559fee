/*
 * Loads a QML item into a window of its own, lets it settle over real event loop turns, and then
 * either grabs the picture or walks the item tree for texts that do not fit. `load` comes first,
 * since `resize` and `shoot` use the window it creates; `scale`, `find` and `clippedTexts` also
 * answer without one. After a resize, `shoot` has to run before `clippedTexts`, because the widths
 * it reads are those of the last layout. `viewRenderMain` prepares the environment that must stand
 * before the application starts.
 */
#include "ui/view_render.h"

#include <QApplication>
#include <QQmlComponent>
#include <QSGRendererInterface>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "support/run_tests.h"
#include "support/temp_home.h"
#include "ui/kit/theme.h"
#include "ui/kit/ui_kit.h"

namespace kh::test {

ViewRenderer::ViewRenderer() {
    installViewKit(engine_);
}

// setParentItem gives a visual parent and no ownership, so the item is deleted here first and its
// window after it. The engine, declared first, outlives both.
ViewRenderer::~ViewRenderer() {
    root_.reset();
    window_.reset();
}

double ViewRenderer::scale() const {
    return window_ ? window_->devicePixelRatio() : 1.0;
}

QQuickItem* ViewRenderer::load(const QString& url, const QVariantMap& properties, QSize size) {
    QQmlComponent component(&engine_, QUrl(url));
    if (!component.isReady()) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    // Required properties must be given at creation; setting them afterwards would be too late and
    // creation would fail.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    if (!object) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    root_.reset(qobject_cast<QQuickItem*>(object.release()));
    if (!root_) {
        ADD_FAILURE() << "not an item: " << url.toStdString();
        return nullptr;
    }
    window_ = std::make_unique<QQuickWindow>();
    root_->setParentItem(window_->contentItem());
    resize(size);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return root_.get();
}

// The item is a plain child of the window's content and does not follow its size, so both are set.
void ViewRenderer::resize(QSize size) {
    window_->resize(size);
    root_->setSize(size);
}

QImage ViewRenderer::shoot(const QString& pngPath) {
    window_->setColor(Theme::instance().window());
    // Layouts and images settle over a few frames.
    for (int i = 0; i < 5; ++i) {
        // Five rounds of at least 40 ms each. Each asks for a new frame, since one layout pass can
        // trigger the next.
        QCoreApplication::processEvents();
        window_->update();
        QTest::qWait(40);
    }
    QImage image = window_->grabWindow();
    EXPECT_FALSE(image.isNull());
    // An empty path only lets the view settle. The image is in device pixels: 370 wide at scale 2
    // gives 740.
    if (!pngPath.isEmpty()) image.save(pngPath);
    return image;
}

namespace {
// Opacity is the item's own value, not multiplied by its parents'. The walk makes up for that by
// skipping the whole subtree of a hidden item.
bool shown(const QQuickItem* item) {
    return item->isVisible() && item->opacity() > 0.01;
}
// The nearest ancestor named "card:…" is the box, or the whole view if there is none.
QQuickItem* boxOf(QQuickItem* item, QQuickItem* root) {
    for (QQuickItem* p = item->parentItem(); p && p != root; p = p->parentItem())
        if (p->objectName().startsWith(QLatin1String("card:"))) return p;
    return root;
}
}  // namespace

std::vector<std::string> ViewRenderer::clippedTexts() const {
    std::vector<std::string> out;
    if (!root_) return out;
    QQuickItem* root = root_.get();
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (!shown(item)) return;
        // The class is private to Qt Quick, so it is recognised by name and read through its
        // properties; types derived from it match too.
        if (item->inherits("QQuickText")) {
            const QString text = item->property("text").toString();
            const int elide = item->property("elide").toInt();
            const int wrap = item->property("wrapMode").toInt();
            const bool truncated = item->property("truncated").toBool();
            const double implicit = item->implicitWidth();
            const auto describe = [&](const char* what) {
                return std::string(what) + ": \"" + text.left(60).toStdString() + "\" (" +
                       item->objectName().toStdString() + ") implicit " + std::to_string(implicit) +
                       " width " + std::to_string(item->width());
            };
            if (!text.isEmpty() && elide == Qt::ElideNone) {
                if (wrap == 0 && implicit > item->width() + 0.5)
                    out.push_back(describe("wider than its box"));
                if (wrap != 0 && truncated) out.push_back(describe("cut at its line limit"));
                QQuickItem* box = boxOf(item, root);
                // Measures the text, not its item: 40 units of text in an item 500 wide count as
                // 40. Half a unit of tolerance absorbs rounding.
                const QRectF inBox =
                    item->mapRectToItem(box, QRectF(0, 0, std::min(implicit, item->width()), item->height()));
                if (inBox.left() < -0.5 || inBox.right() > box->width() + 0.5)
                    out.push_back(describe("outside its card or view"));
            }
        }
        for (QQuickItem* child : item->childItems())
            visit(child);
    };
    visit(root);
    // Open popups lie in the window's overlay, beside the view: their texts must fit too.
    if (window_)
        for (QQuickItem* child : window_->contentItem()->childItems())
            if (child != root) visit(child);
    return out;
}

// Depth first, and the first match wins when a name occurs twice. Popups lie outside the root and
// are not found.
QQuickItem* ViewRenderer::find(const QString& objectName) const {
    std::function<QQuickItem*(QQuickItem*)> search = [&](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == objectName) return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = search(child)) return found;
        return nullptr;
    };
    return root_ ? search(root_.get()) : nullptr;
}

int viewRenderMain(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--scale=", 8) == 0) setenv("QT_SCALE_FACTOR", argv[i] + 8, 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    auto home = std::make_unique<TempHome>();
    const int rc = kh::test::runAllTestsWithApplication(argc, argv);
    home.reset();
    return rc;
}

}  // namespace kh::test
