// A small text window for typing tests: a focused multi-line editor whose text is written to
// the file given as the first argument after every change. A file "<that>.ready" appears once
// the window is active and can take keys.

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    QPlainTextEdit edit;
    edit.setWindowTitle("kh-text-window");
    edit.resize(600, 300);
    QObject::connect(&edit, &QPlainTextEdit::textChanged, [&] {
        QSaveFile f(out);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(edit.toPlainText().toUtf8());
        f.commit();
    });
    edit.show();
    edit.raise();
    edit.activateWindow();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!edit.isActiveWindow()) {
            edit.activateWindow();
            return;
        }
        poll.stop();
        QFile ready(out + ".ready");
        ready.open(QIODevice::WriteOnly);
    });
    poll.start(20);
    return app.exec();
}
