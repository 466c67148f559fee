// A Qt Widgets target for the typing matrix: a focused plain-text editor whose whole text is
// written to the file given as the first argument after every change, and a "&File" menu whose
// opening (Alt+F) or action writes the marker file given as the second argument. "<out>.ready"
// appears once the window is active and the editor has the keyboard focus.

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString marker = QString::fromLocal8Bit(argv[2]);
    const auto writeMarker = [marker] {
        QFile f(marker);
        if (f.open(QIODevice::Append)) f.write("qt: File menu\n");
    };

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("kh-e2e-qt"));
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
    QObject::connect(file, &QMenu::aboutToShow, writeMarker);
    QObject::connect(file->addAction(QStringLiteral("&Mark")), &QAction::triggered, writeMarker);
    auto* edit = new QPlainTextEdit;
    window.setCentralWidget(edit);
    window.resize(700, 360);
    QObject::connect(edit, &QPlainTextEdit::textChanged, [&] {
        QSaveFile f(out);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(edit->toPlainText().toUtf8());
        f.commit();
    });
    window.show();
    window.raise();
    window.activateWindow();
    edit->setFocus();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window.isActiveWindow() || !edit->hasFocus()) {
            window.activateWindow();
            edit->setFocus();
            return;
        }
        poll.stop();
        QFile ready(out + ".ready");
        ready.open(QIODevice::WriteOnly);
    });
    poll.start(20);
    return app.exec();
}
