#pragma once
// Renders a view of a QML module offscreen (software Qt Quick) into a PNG and reports every text
// that does not fit its box: a text wider than its own width that is neither elided nor wrapped,
// a wrapped text cut at its line limit, and a text that reaches outside its card or the view (also
// the texts of open popups).
// Scale: the process's QT_SCALE_FACTOR (`viewRenderMain` sets it from "--scale=N").

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <string>
#include <vector>

namespace kh::test {

class ViewRenderer {
public:
    ViewRenderer();
    ~ViewRenderer();

    // Creates the view from `url` with its required properties, `size` logical pixels large.
    // Returns null (and fails the test) when it does not load.
    QQuickItem* load(const QString& url, const QVariantMap& properties, QSize size);
    void resize(QSize size);
    // Lets the view lay itself out, then grabs it and writes it to `pngPath`.
    QImage shoot(const QString& pngPath);
    // The texts that do not fit (one line each: the text, its object name and the numbers).
    std::vector<std::string> clippedTexts() const;
    QQuickItem* find(const QString& objectName) const;
    QQuickWindow* window() const { return window_.get(); }
    QQmlEngine& engine() { return engine_; }
    double scale() const;

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    std::unique_ptr<QQuickItem> root_;
};

// main() of a render test: "--scale=N" sets QT_SCALE_FACTOR before the application exists, the
// software backend is chosen, and HOME is a temporary folder.
int viewRenderMain(int argc, char** argv);

}  // namespace kh::test
