// Offers a selection the way a Qt application does, with every type Qt offers for it: shows a
// window and, once the window is active, puts the content on the clipboard (or the primary
// selection) and serves it until killed. Run in a Wayland session with QT_QPA_PLATFORM=wayland:
//
//   kh_selection_offerer [--primary] [--at-once] WHAT [FILE]
//
// WHAT is "image" (a 64x48 picture: image/png and the other image types), "html" (HTML with its
// text), "files" (a file list: text/uri-list, x-special/gnome-copied-files and their text) or
// "text" (the bytes of FILE). Prints "ready" once its window is active; the content goes on the
// selection at the first key pressed in the window (with --at-once: once it is active, for a
// compositor that takes the serial of the focus's enter), and "offered" is printed then.

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <utility>

// Calls `then` once, at the first key press.
class KeyWatch : public QObject {
public:
    explicit KeyWatch(std::function<void()> then) : then_(std::move(then)) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && then_) std::exchange(then_, nullptr)();
        return QObject::eventFilter(object, event);
    }

private:
    std::function<void()> then_;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool primary = args.removeAll(QStringLiteral("--primary")) > 0;
    const bool atOnce = args.removeAll(QStringLiteral("--at-once")) > 0;
    if (args.isEmpty()) return 2;
    auto* data = new QMimeData;
    const QString what = args.value(0);
    if (what == QLatin1String("image")) {
        QImage image(64, 48, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.fillRect(4, 4, 40, 30, QColor(200, 40, 90));
        painter.drawEllipse(20, 10, 30, 30);
        painter.end();
        data->setImageData(image);
    } else if (what == QLatin1String("html")) {
        data->setHtml(QStringLiteral("<p>我的 <b>bold</b> words</p>"));
        data->setText(QStringLiteral("我的 bold words"));
    } else if (what == QLatin1String("files")) {
        const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/tmp/a file.txt")),
                               QUrl::fromLocalFile(QStringLiteral("/tmp/报告.pdf"))};
        data->setUrls(urls);
        data->setData(QStringLiteral("x-special/gnome-copied-files"),
                      "copy\nfile:///tmp/a%20file.txt\nfile:///tmp/%E6%8A%A5%E5%91%8A.pdf");
        data->setText(QStringLiteral("/tmp/a file.txt\n/tmp/报告.pdf"));
    } else if (what == QLatin1String("text")) {
        QFile file(args.value(1));
        if (!file.open(QIODevice::ReadOnly)) return 2;
        data->setData(QStringLiteral("text/plain;charset=utf-8"), file.readAll());
    } else {
        return 2;
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("offerer"));
    window.resize(200, 120);
    window.show();
    const auto offer = [&] {
        QGuiApplication::clipboard()->setMimeData(data,
                                                  primary ? QClipboard::Selection : QClipboard::Clipboard);
        QTimer::singleShot(300, [] {
            std::printf("offered\n");
            std::fflush(stdout);
        });
    };
    // The compositor takes a selection only with the serial of an input event the window got: it
    // is set at the first key that reaches the window ("ready" once the window is active).
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window.isActiveWindow()) return;
        poll.stop();
        std::printf("ready\n");
        std::fflush(stdout);
        if (atOnce) QTimer::singleShot(300, offer);
    });
    poll.start(20);
    KeyWatch watch(offer);
    window.installEventFilter(&watch);
    return app.exec();
}
