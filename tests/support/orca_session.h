#pragma once
// Debian's screen reader, Orca, on a test's private desktop: what a person who cannot see the
// screen hears is what it speaks. Its speech goes to speech-dispatcher's dummy output (nothing is
// heard) and the record is its debug file, whose "SPEECH OUTPUT: '…'" lines are the utterances,
// key echo included (on by default, as Orca ships).
//
//   test::DesktopSession desktop;
//   test::OrcaSession orca(desktop);         // after the session, before the application
//   if (!orca.missing().empty()) GTEST_SKIP() << orca.missing();
//   ASSERT_TRUE(orca.ok()) << orca.error();
//   test::DesktopApp app(desktop, home, {...});
//   ... wait for the window ...
//   const qsizetype from = orca.settle();    // everything said so far is in; index of what comes
//   test::pressHeld(desktop, "Tab");
//   const QStringList said = orca.saidSince(from);   // settles again, then what came after `from`
//
// `settle()` makes Orca speak a marker of its own (tests/support/orca_run.py reads it on Orca's
// standard input and speaks it once Orca has handled the events before it) and waits for it in the
// file, so "nothing was said" is judged on a complete record. Orca runs with its own HOME, settings
// and speech-dispatcher (XDG_RUNTIME_DIR) in a temporary folder, the English voice texts
// ("toggle button", "password text"), and never with --replace (which kills every other Orca of
// this user, those of tests running beside). One Orca per test case: it may stop on its own errors
// (`alive()`).
//
// `GtkReference`: a GTK 3 window (tests/support/gtk_reference.py) holding one control of each kind
// a correct toolkit gives, under the same Orca: what a control of that kind is spoken as.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/desktop_app.h"

namespace kh::test {

// Presses `keys` ("Tab", "shift+Tab", "alt+1") as a person does: each key held about 150 ms, the
// modifiers let go after the key.
inline void pressHeld(const DesktopSession& desktop, const QString& keys) {
    const QStringList parts = keys.split('+');
    QStringList args;
    for (const QString& k : parts)
        args << QStringLiteral("keydown") << k;
    args << QStringLiteral("sleep") << QStringLiteral("0.15");
    args << QStringLiteral("keyup") << parts.back();
    if (parts.size() > 1) {
        args << QStringLiteral("sleep") << QStringLiteral("0.05");
        for (qsizetype i = parts.size() - 2; i >= 0; --i)
            args << QStringLiteral("keyup") << parts[i];
    }
    desktop.xdotool(args);
}

class OrcaSession {
public:
    explicit OrcaSession(const DesktopSession& desktop) {
        if (!std::filesystem::exists("/usr/bin/orca")) {
            missing_ = "orca is not installed";
            return;
        }
        if (!std::filesystem::exists("/usr/bin/speech-dispatcher")) {
            missing_ = "speech-dispatcher is not installed";
            return;
        }
        if (!folder_.isValid()) {
            error_ = "no temporary folder";
            return;
        }
        const QString root = folder_.path();
        for (const char* sub : {"home/.config/speech-dispatcher", "home/.local/share", "runtime", "prefs"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // speech-dispatcher, started by Orca's speech client, reads this and speaks into nothing.
        QFile conf(root + QStringLiteral("/home/.config/speech-dispatcher/speechd.conf"));
        if (!conf.open(QIODevice::WriteOnly) ||
            conf.write("AddModule \"dummy\" \"sd_dummy\" \"\"\nDefaultModule dummy\nLogLevel 0\n") < 0) {
            error_ = "cannot write speech-dispatcher's settings";
            return;
        }
        conf.close();
        logPath_ = root + QStringLiteral("/orca-debug.log");

        QProcessEnvironment env = desktop.environment();
        env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/home/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
        orca_.setProcessEnvironment(env);
        orca_.setProcessChannelMode(QProcess::SeparateChannels);
        orca_.start(QStringLiteral("/usr/bin/python3"),
                    {script("KH_TEST_ORCA_RUN", "orca_run.py"), logPath_,
                     QStringLiteral("--user-prefs=") + root + QStringLiteral("/prefs")});
        if (!orca_.waitForStarted(10000)) {
            error_ = "Orca did not start";
            return;
        }
        // Orca's first words ("Screen reader on.") say that it listens to the desktop.
        const bool up = QTest::qWaitFor(
            [&] {
                return orca_.state() != QProcess::Running ||
                       said().contains(QStringLiteral("Screen reader on."));
            },
            60000);
        if (!up || orca_.state() != QProcess::Running) {
            error_ = "Orca did not come up: " + QString::fromUtf8(orca_.readAllStandardError()).toStdString();
            return;
        }
        if (settle() < 0) error_ = "Orca does not speak what it is given";
    }
    ~OrcaSession() {
        if (orca_.state() != QProcess::NotRunning) {
            orca_.terminate();
            if (!orca_.waitForFinished(5000)) orca_.kill();
            orca_.waitForFinished(3000);
        }
    }
    OrcaSession(const OrcaSession&) = delete;
    OrcaSession& operator=(const OrcaSession&) = delete;

    // Empty when Orca and speech-dispatcher are here; otherwise why the test is skipped.
    const std::string& missing() const { return missing_; }
    bool ok() const { return missing_.empty() && error_.empty(); }
    const std::string& error() const { return error_; }
    bool alive() const { return orca_.state() == QProcess::Running; }

    // The debug file as it is now (for failure messages and for Orca's own findings, such as
    // "ZOMBIE").
    QString log() const {
        QFile file(logPath_);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll());
    }
    // Everything Orca has spoken so far, one utterance per entry, trimmed; its markers left out.
    QStringList said() const {
        QStringList out;
        for (const QString& line : log().split('\n')) {
            const QString text = utterance(line);
            if (!text.isNull() && !text.startsWith(QLatin1String(kMarker))) out << text;
        }
        return out;
    }
    // Waits until Orca has handled everything so far (it speaks a marker, which lands in the
    // file after all it said before); the number of utterances then (an index for saidSince), -1
    // when the marker did not come within `ms` (Orca stopped or hangs).
    qsizetype settle(int ms = 30000) {
        const QString marker = QLatin1String(kMarker) + QString::number(++markers_);
        orca_.write((marker + QLatin1Char('\n')).toUtf8());
        QStringList all;
        const bool came = QTest::qWaitFor(
            [&] {
                for (const QString& line : log().split('\n'))
                    if (utterance(line) == marker) return true;
                return !alive();
            },
            ms);
        if (!came || !alive()) return -1;
        return said().size();
    }
    // What Orca said after the first `from` utterances, once it has handled everything so far.
    QStringList saidSince(qsizetype from, int ms = 30000) {
        static_cast<void>(settle(ms));
        const QStringList all = said();
        return from >= 0 && from <= all.size() ? all.mid(from) : all;
    }
    // The first utterance after `from` passing `test`, waiting up to `ms` (the utterances come
    // as Orca handles the events).
    std::optional<QString> waitFor(const std::function<bool(const QString&)>& test, qsizetype from = 0,
                                   int ms = 20000) const {
        std::optional<QString> found;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                const QStringList all = said();
                for (qsizetype i = std::max<qsizetype>(from, 0); i < all.size(); ++i) {
                    if (test(all[i])) {
                        found = all[i];
                        return true;
                    }
                }
                return !alive();
            },
            ms));
        return found;
    }
    // The lines of the debug file holding `text` (Orca's own reports: "ZOMBIE", "is zombie").
    QStringList logLines(const QString& text) const {
        QStringList out;
        for (const QString& line : log().split('\n'))
            if (line.contains(text)) out << line;
        return out;
    }

    // The text of one "SPEECH OUTPUT: '…'" line, trimmed; a null string for any other line. The
    // quoted text is followed by the voice ("{…}") and may hold quotes itself.
    static QString utterance(const QString& line) {
        static const QString head = QStringLiteral("SPEECH OUTPUT: '");
        const qsizetype start = line.indexOf(head);
        if (start < 0) return {};
        const qsizetype from = start + head.size();
        qsizetype end = line.lastIndexOf(QStringLiteral("'{"));
        if (end < from) end = line.lastIndexOf(QStringLiteral("' {"));
        if (end < from) end = line.lastIndexOf(QLatin1Char('\''));
        if (end < from) return {};
        QString text = line.mid(from, end - from).trimmed();
        if (text.isNull()) text = QStringLiteral("");
        return text;
    }

private:
    static constexpr const char* kMarker = "kh-orca-marker-";

    static QString script(const char* variable, const char* name) {
        const QString named = qEnvironmentVariable(variable);
        return named.isEmpty() ? QStringLiteral(KH_SOURCE_DIR "/tests/support/") + QLatin1String(name)
                               : named;
    }

    std::string missing_;
    std::string error_;
    QTemporaryDir folder_;
    QString logPath_;
    QProcess orca_;
    int markers_ = 0;
};

// A GTK 3 window titled `title` with one control of each kind, named as the reference for what
// Orca says of that kind (tests/support/gtk_reference.py lists them: a text entry holding text, a
// password entry, a toggle button, a switch, a combo box, a radio group, a slider, a menu). Tab
// walks them in that order.
class GtkReference {
public:
    explicit GtkReference(const DesktopSession& desktop,
                          const QString& title = QStringLiteral("GTK reference"))
        : desktop_(desktop), title_(title) {
        window_.setProcessEnvironment(desktop.environment());
        window_.setProcessChannelMode(QProcess::MergedChannels);
        const QString named = qEnvironmentVariable("KH_TEST_GTK_REFERENCE");
        window_.start(
            QStringLiteral("/usr/bin/python3"),
            {named.isEmpty() ? QStringLiteral(KH_SOURCE_DIR "/tests/support/gtk_reference.py") : named,
             title});
        ready_ = window_.waitForStarted(10000) &&
                 QTest::qWaitFor([&] { return window_.readAllStandardOutput().contains("ready"); }, 30000);
    }
    ~GtkReference() {
        window_.kill();
        window_.waitForFinished(3000);
    }
    GtkReference(const GtkReference&) = delete;
    GtkReference& operator=(const GtkReference&) = delete;

    // The window is shown (GTK and its accessibility bridge are here).
    bool ready() const { return ready_; }
    // Gives the window the focus, as a click on it does; its first control has the keyboard focus.
    void activate() const {
        desktop_.xdotool({QStringLiteral("search"), QStringLiteral("--name"),
                          QLatin1Char('^') + title_ + QLatin1Char('$'), QStringLiteral("windowactivate"),
                          QStringLiteral("--sync")});
    }

private:
    const DesktopSession& desktop_;
    QString title_;
    QProcess window_;
    bool ready_ = false;
};

}  // namespace kh::test
