// The receiving end of the typing benchmarks: a focused Qt text editor that records, for every
// change of its text, the CLOCK_MONOTONIC time (comparable with the benchmark's own clock, as
// both run on one machine) and the text the change added.
//
// It is driven by lines on stdin and answers on stdout:
//   (at start)  "ready"                       once the window is active and takes keys
//   reset       "reset <active>"              clears the text and the records; active is 1 or 0
//   count       "count <changes> <chars>"     records so far, characters (code points) in the text
//   dump        "change <ns> <pos> <removed> <added> <hex utf8 of the added text>" per record,
//               then "text <hex utf8 of the whole text>", then "end"
// It quits when stdin closes.

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <time.h>

#include <cstdio>
#include <string>

#include <vector>
#include "support/stdin_lines.h"

namespace {

long long monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Change {
    long long ns = 0;
    int position = 0, removed = 0, added = 0;
    QString text;
};

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string hex(const QString& text) {
    static const char kDigits[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    out.reserve(std::size_t(utf8.size()) * 2);
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPlainTextEdit edit;
    edit.setWindowTitle("kh-typing-receiver");
    edit.resize(700, 400);
    QTextDocument* doc = edit.document();

    std::vector<Change> changes;
    changes.reserve(8192);
    bool recording = true;
    QObject::connect(doc, &QTextDocument::contentsChange, [&](int position, int removed, int added) {
        const long long ns = monotonicNs();  // first, before any work
        if (!recording) return;
        Change c{ns, position, removed, added, {}};
        if (added > 0) {
            // The first insertion into an empty document also counts its block separator.
            const int end = std::min(position + added, doc->characterCount() - 1);
            QTextCursor cursor(doc);
            cursor.setPosition(std::min(position, end));
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            c.text = cursor.selectedText();
        }
        changes.push_back(std::move(c));
    });

    const auto handle = [&](const std::string& command) {
        if (command == "reset") {
            recording = false;
            edit.clear();
            changes.clear();
            recording = true;
            if (!edit.isActiveWindow()) {
                edit.raise();
                edit.activateWindow();
            }
            edit.setFocus();
            say(std::string("reset ") + (edit.isActiveWindow() ? "1" : "0"));
        } else if (command == "count") {
            say("count " + std::to_string(changes.size()) + " " +
                std::to_string(edit.toPlainText().toUcs4().size()));
        } else if (command == "dump") {
            for (const Change& c : changes)
                say("change " + std::to_string(c.ns) + " " + std::to_string(c.position) + " " +
                    std::to_string(c.removed) + " " + std::to_string(c.added) + " " + hex(c.text));
            say("text " + hex(edit.toPlainText()));
            say("end");
        }
    };

    kh::test::readStdinLines(&app, handle, [] { QApplication::quit(); });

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
        say("ready");
    });
    poll.start(20);
    return app.exec();
}
