// A Qt Widgets window with one focused text field, for the accessibility tests on a real AT-SPI
// bus (start it with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) and the failure panel's focus test.
// argv: text, selection start, selection end (UTF-16 units), and "plain", "password" or "area"
// (a multi-line editor). Under the field is a button that counts its clicks.
// Prints "ready" once the field has the focus. Standard input: "text?" answers "text:<text>"
// (line feeds as \n), "clicks?" answers "clicks:<n>", "frame?" answers "frame:<x> <y> <w> <h>"
// (the field on the screen), "recreate" puts a new field with the same text and selection in
// the old one's place and answers "recreated", "quit" ends it.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <iostream>
#include <string>

#include "support/stdin_lines.h"

namespace {

struct Field {
    QWidget* widget = nullptr;
    QString kind;

    QString text() const {
        if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->text();
        return static_cast<QTextEdit*>(widget)->toPlainText();
    }
    std::pair<int, int> selection() const {
        if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            if (!line->hasSelectedText()) return {line->cursorPosition(), line->cursorPosition()};
            return {line->selectionStart(), line->selectionEnd()};
        }
        const QTextCursor c = static_cast<QTextEdit*>(widget)->textCursor();
        return {c.selectionStart(), c.selectionEnd()};
    }
    void make(QWidget* parent, const QString& text, int start, int end) {
        if (kind == QLatin1String("area")) {
            auto* area = new QTextEdit(parent);
            area->setAcceptRichText(false);
            area->setPlainText(text);
            QTextCursor c = area->textCursor();
            c.setPosition(start);
            c.setPosition(end, QTextCursor::KeepAnchor);
            area->setTextCursor(c);
            widget = area;
        } else {
            auto* line = new QLineEdit(parent);
            line->setText(text);
            if (kind == QLatin1String("password")) line->setEchoMode(QLineEdit::Password);
            if (start == end)
                line->setCursorPosition(start);
            else
                line->setSelection(start, end - start);
            widget = line;
        }
        widget->setObjectName(QStringLiteral("field"));
    }
};

void say(const std::string& line) {
    std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 5) return 2;
    const QString text = QString::fromUtf8(argv[1]);
    const int start = std::stoi(argv[2]);
    const int end = std::stoi(argv[3]);

    QWidget window;
    window.setWindowTitle(QStringLiteral("kh-atspi-qt"));
    auto* layout = new QVBoxLayout(&window);
    Field field{nullptr, QString::fromUtf8(argv[4])};
    field.make(&window, text, start, end);
    layout->addWidget(field.widget);
    auto* below = new QPushButton(QStringLiteral("below"), &window);
    below->setFocusPolicy(Qt::NoFocus);
    below->setMinimumHeight(120);
    int clicks = 0;
    QObject::connect(below, &QPushButton::clicked, [&] { ++clicks; });
    layout->addWidget(below);
    window.resize(480, field.kind == QLatin1String("area") ? 320 : 200);
    window.move(100, 100);
    window.show();

    QTimer focus;
    QObject::connect(&focus, &QTimer::timeout, [&] {
        window.activateWindow();
        field.widget->setFocus();
        if (!window.isActiveWindow() || !field.widget->hasFocus()) return;
        focus.stop();
        say("ready");
    });
    focus.start(100);

    kh::test::readStdinLines(
        &app,
        [&](const std::string& line) {
            if (line == "quit") {
                app.quit();
            } else if (line == "text?") {
                say("text:" + field.text().replace(QLatin1Char('\n'), QLatin1String("\\n")).toStdString());
            } else if (line == "clicks?") {
                say("clicks:" + std::to_string(clicks));
            } else if (line == "frame?") {
                const QPoint p = field.widget->mapToGlobal(QPoint(0, 0));
                say("frame:" + std::to_string(p.x()) + " " + std::to_string(p.y()) + " " +
                    std::to_string(field.widget->width()) + " " + std::to_string(field.widget->height()));
            } else if (line == "recreate") {
                const auto [from, to] = field.selection();
                const QString now = field.text();
                QWidget* old = field.widget;
                field.make(&window, now, from, to);
                layout->replaceWidget(old, field.widget);
                delete old;
                field.widget->setFocus();
                say("recreated");
            }
        },
        [&] { app.quit(); });
    return app.exec();
}
