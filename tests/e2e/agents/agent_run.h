#pragma once
// The real command-line agents as people run them: Claude Code and Codex from npm (pinned in
// tools/agents, installed by scripts/setup) in the panes of a private tmux server, each pointed at
// the loopback model API of fake_model_api.py, beside the application binary on a private desktop
// (Xvfb, openbox, AT-SPI) with a temporary HOME. The application installs its hooks into the
// agents' settings at its start, as for a user; the tests read its window through AT-SPI and
// click it with xdotool.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/desktop_app.h"
#include "support/temp_home.h"

namespace kh::test {

// The pinned agents, where scripts/setup put them.
inline QString claudeProgram() {
    return QStringLiteral(KH_SOURCE_DIR
                          "/tools/agents/node_modules/@anthropic-ai/claude-code/bin/claude.exe");
}
inline QString codexProgram() {
    return QStringLiteral(KH_SOURCE_DIR "/tools/agents/node_modules/.bin/codex");
}

// Empty when the agent can run here; otherwise why not.
inline std::string agentMissing(const QString& program) {
    if (!QFileInfo(program).isExecutable())
        return "the pinned agent is not installed (scripts/setup): " + program.toStdString();
    QProcess p;
    p.start(program, {QStringLiteral("--version")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return "the pinned agent does not start: " + program.toStdString();
    for (const char* tool : {"tmux", "/usr/bin/python3"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() && !QFileInfo::exists(tool))
            return std::string("no ") + tool;
    return {};
}

class AgentRun {
public:
    static constexpr const char* kApiKey = "sk-ant-api03-kestrelia-loopback-key-000000000000";

    explicit AgentRun(const DesktopSession& desktop) : desktop_(desktop) {
        home_ = QString::fromStdString(tempHome_.path().string());
        QDir().mkpath(home_ + QStringLiteral("/project"));
        QDir().mkpath(home_ + QStringLiteral("/.local/bin"));
        QDir().mkpath(home_ + QStringLiteral("/tmux"));
        QDir().mkpath(home_ + QStringLiteral("/.claude"));
        api_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        api_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(KH_SOURCE_DIR "/tests/e2e/agents/fake_model_api.py"), file("api.port"),
                    file("api.log")});
        static_cast<void>(QTest::qWaitFor([&] { return QFile::exists(file("api.port")); }, 20000));
        port_ = read("api.port").toInt();
    }
    ~AgentRun() {
        tmux({QStringLiteral("kill-server")});
        app_.reset();
        // Codex's TUI starts a background server (`codex app-server`, run from this HOME's
        // ~/.codex/packages) that outlives the pane: every process that names this HOME goes.
        killProcessesNaming(home_);
        api_.kill();
        api_.waitForFinished(3000);
    }
    AgentRun(const AgentRun&) = delete;
    AgentRun& operator=(const AgentRun&) = delete;

    bool apiUp() const { return port_ > 0; }
    const QString& home() const { return home_; }
    QString project() const { return home_ + QStringLiteral("/project"); }
    QString file(const QString& relative) const { return home_ + '/' + relative; }
    QByteArray read(const QString& relative) const {
        QFile f(file(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool write(const QString& relative, const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(file(relative)).path());
        QFile f(file(relative));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
    QString hookSocket() const { return file(QStringLiteral("claude.sock")); }
    QString codexSocket() const { return file(QStringLiteral("codex.sock")); }

    // What a user who has used Claude Code before has: onboarding done, the key approved, this
    // folder trusted, manual permission mode (only then does it run PermissionRequest hooks), and
    // its launcher in ~/.local/bin, where the application looks for it.
    void prepareClaude() {
        const QByteArray key(kApiKey);
        write(QStringLiteral(".claude.json"),
              QStringLiteral(R"({"hasCompletedOnboarding": true, "customApiKeyResponses": {"approved": ["%1"],
  "rejected": []}, "projects": {"%2": {"hasTrustDialogAccepted": true, "hasCompletedProjectOnboarding": true}}})")
                  .arg(QString::fromLatin1(key.right(20)), project())
                  .toUtf8());
        if (!QFile::exists(file(QStringLiteral(".claude/settings.json"))))
            write(QStringLiteral(".claude/settings.json"), R"({"permissions": {"defaultMode": "default"}})");
        QFile::remove(file(QStringLiteral(".local/bin/claude")));
        QFile::link(claudeProgram(), file(QStringLiteral(".local/bin/claude")));
    }
    // Codex with a provider on the loopback API (the Responses wire), a command outside the sandbox
    // asked for, this folder trusted.
    void prepareCodex() {
        write(QStringLiteral(".codex/config.toml"), QStringLiteral(R"(model = "gpt-5.1-codex"
model_provider = "loopback"
approval_policy = "on-request"
sandbox_mode = "workspace-write"

[model_providers.loopback]
name = "Loopback"
base_url = "http://127.0.0.1:%1/v1"
env_key = "LOOPBACK_OPENAI_KEY"
wire_api = "responses"

[projects."%2"]
trust_level = "trusted"
)")
                                                        .arg(port_)
                                                        .arg(project())
                                                        .toUtf8());
        QFile::remove(file(QStringLiteral(".local/bin/codex")));
        QFile::link(codexProgram(), file(QStringLiteral(".local/bin/codex")));
    }

    // Folders of their own below HOME, each trusted by Claude Code (its projects in ~/.claude.json)
    // and by Codex (after prepareClaude and prepareCodex).
    bool trustFolders(const QStringList& folders) {
        QJsonObject claude = QJsonDocument::fromJson(read(QStringLiteral(".claude.json"))).object();
        QJsonObject projects = claude.value(QStringLiteral("projects")).toObject();
        QString trusted;
        for (const QString& f : folders) {
            const QString path = file(f);
            QDir().mkpath(path);
            projects[path] = QJsonObject{{QStringLiteral("hasTrustDialogAccepted"), true},
                                         {QStringLiteral("hasCompletedProjectOnboarding"), true}};
            trusted += QStringLiteral("\n[projects.\"%1\"]\ntrust_level = \"trusted\"\n").arg(path);
        }
        claude[QStringLiteral("projects")] = projects;
        return write(QStringLiteral(".claude.json"), QJsonDocument(claude).toJson()) &&
               write(QStringLiteral(".codex/config.toml"),
                     read(QStringLiteral(".codex/config.toml")) + trusted.toUtf8());
    }

    void startApp(const QStringList& arguments = {QStringLiteral("--ui-test-tab=status")}) {
        app_.reset();
        app_ = std::make_unique<DesktopApp>(desktop_, home_, arguments, appEnvironment());
    }
    DesktopApp& app() { return *app_; }
    bool appRunning() const { return app_ && app_->process().state() != QProcess::NotRunning; }

    // The environment of the agents' shells: this HOME, Debian's python3 first (what the hook
    // commands run), the loopback API, the application's sockets, the agents kept quiet.
    QProcessEnvironment agentEnvironment() const {
        QProcessEnvironment env = desktop_.environment();
        env.insert(QStringLiteral("HOME"), home_);
        env.insert(QStringLiteral("PATH"), home_ + QStringLiteral("/.local/bin:/usr/bin:/bin"));
        env.insert(QStringLiteral("TMUX_TMPDIR"), home_ + QStringLiteral("/tmux"));
        env.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
        env.insert(QStringLiteral("ANTHROPIC_BASE_URL"), QStringLiteral("http://127.0.0.1:%1").arg(port_));
        env.insert(QStringLiteral("ANTHROPIC_API_KEY"), QString::fromLatin1(kApiKey));
        env.insert(QStringLiteral("LOOPBACK_OPENAI_KEY"), QStringLiteral("loopback"));
        env.insert(QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QStringLiteral("1"));
        env.insert(QStringLiteral("DISABLE_AUTOUPDATER"), QStringLiteral("1"));
        env.insert(QStringLiteral("KESTRELIA_HOOK_SOCKET"), hookSocket());
        env.insert(QStringLiteral("KESTRELIA_CODEX_SOCKET"), codexSocket());
        for (const char* name : {"TMUX", "TMUX_PANE", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        return env;
    }
    QProcessEnvironment appEnvironment() const {
        QProcessEnvironment env = agentEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home_ + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home_ + QStringLiteral("/.cache"));
        return env;
    }

    QString tmux(const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(agentEnvironment());
        p.start(QStringLiteral("tmux"), args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // A pane of its own running `command` in `folder` (the project folder when empty); its id ("%3").
    QString startPane(const QString& command, const QString& folder = {}) {
        if (!tmuxUp_) {
            tmuxUp_ = true;
            tmux({"new-session", "-d", "-s", "work", "-x", "160", "-y", "48", "-n", "shell"});
        }
        return tmux({"new-window", "-d", "-t", "work", "-P", "-F", "#{pane_id}", "-c",
                     folder.isEmpty() ? project() : folder, command});
    }
    QString screen(const QString& pane) const { return tmux({"capture-pane", "-p", "-J", "-t", pane}); }
    bool waitForScreen(const QString& pane, const QString& text, int ms = 60000) const {
        return QTest::qWaitFor([&] { return screen(pane).contains(text); }, ms);
    }
    // Types `text` and Return as a person does: the text first, the key a moment later.
    void type(const QString& pane, const QString& text) const {
        tmux({"send-keys", "-t", pane, "-l", text});
        QTest::qWait(300);
        tmux({"send-keys", "-t", pane, "Enter"});
    }
    void key(const QString& pane, const QString& key) const { tmux({"send-keys", "-t", pane, key}); }

    // Claude Code's first screens of a fresh HOME: the offer to make auto mode the default is
    // declined, so the session stays in manual mode.
    QString startClaude(const QString& folder = {}) {
        const QString pane = startPane(QStringLiteral("claude; sleep 600"), folder);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 90000) {
            const QString s = screen(pane);
            if (s.contains(QStringLiteral("Make auto mode your default"))) {
                key(pane, QStringLiteral("Escape"));
                QTest::qWait(500);
                continue;
            }
            if (s.contains(QStringLiteral("manual mode on")) || s.contains(QStringLiteral("? for shortcuts")))
                break;
            QTest::qWait(250);
        }
        return pane;
    }

    // Codex's first screens: every new or changed hook entry is trusted once by the user ("Hooks
    // need review": "Trust all and continue"), then the prompt. `review`: the application's hook
    // entries are new to this Codex, so the review comes (a moment after the first screen).
    QString startCodex(bool review = true, const QString& folder = {}) {
        const QString pane = startPane(QStringLiteral("codex; sleep 600"), folder);
        QElapsedTimer t, calm;
        t.start();
        bool reviewed = !review;
        while (t.elapsed() < 90000) {
            const QString s = screen(pane);
            if (s.contains(QStringLiteral("Hooks need review")) && s.contains(QStringLiteral("Trust all"))) {
                key(pane, QStringLiteral("Down"));
                QTest::qWait(400);
                if (screen(pane).contains(QStringLiteral("› 2. Trust all"))) {
                    key(pane, QStringLiteral("Enter"));
                    reviewed = true;
                }
                calm.invalidate();
                QTest::qWait(800);
                continue;
            }
            if (reviewed && s.contains(QStringLiteral("Ask Codex"))) {
                if (!calm.isValid()) calm.start();
                if (calm.elapsed() > 1000) break;
            } else {
                calm.invalidate();
            }
            QTest::qWait(250);
        }
        return pane;
    }

private:
    static void killProcessesNaming(const QString& folder) {
        const QByteArray needle = folder.toLocal8Bit() + '/';
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 id = pid.toLongLong(&number);
            if (!number || id == QCoreApplication::applicationPid()) continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
                QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-9"), pid});
        }
    }

    const DesktopSession& desktop_;
    TempHome tempHome_;
    QString home_;
    QProcess api_;
    int port_ = 0;
    bool tmuxUp_ = false;
    std::unique_ptr<DesktopApp> app_;
};

}  // namespace kh::test
