/*
 * Reports from the files under the home folder whether the wrapper and its aliases are in place,
 * and runs the shipped script to put them there. refreshStatus compares the shell file with the
 * lines built by aliasLine and, when shipped resources are known, the installed wrapper with the
 * shipped one byte for byte. install runs a temporary copy of the script as a coroutine and then
 * calls refreshStatus, so the status comes from the files and not from the script's exit code. The
 * results stay in members, and changed() tells listeners to read them again.
 */
#include "routing/moorpty_alias_installer.h"

#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <QCoro/QCoroProcess>

#include <algorithm>

#include "base/atomic_file.h"
#include "base/bundled_files.h"
#include "base/ids_time.h"
#include "base/text_utf8.h"
#include "l10n/app_l10n.h"

namespace kh {

namespace {

namespace fs = std::filesystem;

// Only spaces and tabs go, so a line that ends in CRLF keeps its carriage return and matches
// neither a marker nor an alias line.
std::string trimBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

}  // namespace

MoorptyAliasInstaller::MoorptyAliasInstaller(fs::path home, std::optional<fs::path> resourceDir,
                                             QObject* parent)
    : QObject(parent), home_(std::move(home)), resourceDir_(std::move(resourceDir)) {}

fs::path MoorptyAliasInstaller::wrapperPath() const {
    return home_ / ".moorpty/bin/moorpty";
}

// For example, it's becomes 'it'\''s': the quoted part is closed, an escaped quote is added and
// quoting starts again. An empty word gives '', which the shell still counts as one word.
std::string MoorptyAliasInstaller::shellQuoted(std::string_view word) {
    std::string out = "'";
    for (const char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string MoorptyAliasInstaller::aliasLine(std::string_view name, const fs::path& wrapper) {
    // The shell parses an alias's value again each time the alias is used, so the wrapper path
    // inside it is a quoted word of its own unless it holds only characters that parse as
    // themselves; the whole value is quoted once more for the alias command.
    const std::string path = wrapper.string();
    // The test works on bytes, so a path with a non-ASCII letter is not plain and gets quoted.
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._+-").find(c) != std::string_view::npos;
    });
    // With the path /home/a b/.moorpty/bin/moorpty the value is '/home/a b/.moorpty/bin/moorpty'
    // claude, and the second quoting turns each ' in it into '\''. refreshStatus compares the line
    // character for character, so any change of format here makes existing aliases count as
    // broken.
    const std::string value = (plain ? path : shellQuoted(path)) + " " + std::string(name);
    return "alias " + std::string(name) + "=" + shellQuoted(value);
}

std::string MoorptyAliasInstaller::expectedAliasLine() const {
    return aliasLine("claude", wrapperPath());
}
std::string MoorptyAliasInstaller::expectedCodexAliasLine() const {
    return aliasLine("codex", wrapperPath());
}

// Found through the wrapper alone; install() checks for the script itself before it uses the
// folder.
std::optional<fs::path> MoorptyAliasInstaller::bundledResourceDir() {
    const auto wrapper = bundledFile("moorpty/moorpty.py");
    if (!wrapper) return std::nullopt;
    return wrapper->parent_path();
}

bool MoorptyAliasInstaller::isAliasLineExact(std::string_view text, std::string_view marker,
                                             std::string_view expected) {
    // The pieces are views into text, without their line feeds. Text after the last line feed
    // counts as a line too, so an alias on an unterminated last line is found.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto lf = text.find('\n', start);
        lines.push_back(
            text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    // Only the first marker line counts: a correct alias below a second marker does not make up
    // for a wrong one below the first.
    std::size_t i = 0;
    while (i < lines.size() && trimBlanks(lines[i]) != marker)
        ++i;
    if (i == lines.size()) return false;
    for (++i; i < lines.size(); ++i) {
        const std::string t = trimBlanks(lines[i]);
        if (t.empty()) continue;
        return t == expected;
    }
    return false;
}

std::string MoorptyAliasInstaller::decodedTail(std::string_view bytes, std::size_t maxTailBytes) {
    // With a limit of 4, two characters of three bytes each leave the last byte of the first and
    // all of the second; the stray byte is dropped below. At most three are dropped, since a UTF-8
    // character has no more continuation bytes than that.
    std::string_view tail = bytes.size() > maxTailBytes ? bytes.substr(bytes.size() - maxTailBytes) : bytes;
    if (tail.size() < bytes.size()) {
        // A cut inside a character is not binary output: start at the next character.
        for (int k = 0; k < 3 && !tail.empty() && (static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80; ++k)
            tail.remove_prefix(1);
    }
    return utf8::isValid(tail) ? std::string(tail) : std::string("<binary>");
}

// The checks run from the coarsest to the finest and the first that fails decides the kind, so
// their order matters. Every path goes through set, which emits changed() even when the status is
// the same as before.
void MoorptyAliasInstaller::refreshStatus() {
    std::error_code ec;
    const bool hasWrapper = fs::exists(wrapperPath(), ec);
    const fs::path rc = home_ / ".zshrc";
    const auto set = [this](StatusKind k, std::string message = {}) {
        status_ = {k, std::move(message)};
        emit changed();
    };
    if (!fs::exists(rc, ec)) return set(hasWrapper ? StatusKind::partialFileOnly : StatusKind::notInstalled);
    const auto text = readWholeFile(rc);
    if (!text || !utf8::isValid(*text)) {
        const std::string why = AppL10n::tr(text ? "文件内容不是 UTF-8 文本" : "文件无法读取");
        return set(StatusKind::detectionError, AppL10n::tr("读取 ~/.zshrc 失败：%@", why));
    }
    // This finds the marker anywhere, even inside a longer line, while isAliasLineExact wants it
    // as a whole line. The codex marker does not contain this one, so a file with only the codex
    // alias counts as having no marker.
    if (text->find(kClaudeMarker) == std::string::npos)
        return set(hasWrapper ? StatusKind::partialFileOnly : StatusKind::notInstalled);
    if (!isAliasLineExact(*text, kClaudeMarker, expectedAliasLine()))
        return set(hasWrapper ? StatusKind::aliasLineBroken : StatusKind::partialMarkerOnly);
    if (!hasWrapper) return set(StatusKind::partialMarkerOnly);
    if (!isAliasLineExact(*text, kCodexMarker, expectedCodexAliasLine()))
        return set(StatusKind::aliasLineBroken);
    // Without shipped files there is nothing to compare with, so any wrapper with correct aliases
    // counts as installed. Otherwise a wrapper that cannot be read on either side counts as
    // outdated.
    if (!resourceDir_) return set(StatusKind::installed);
    const auto installed = readWholeFile(wrapperPath());
    const auto shipped = readWholeFile(*resourceDir_ / "moorpty.py");
    set(installed && shipped && *installed == *shipped ? StatusKind::installed : StatusKind::versionOutdated);
}

QCoro::Task<void> MoorptyAliasInstaller::install() {
    // The object may be destroyed while the coroutine is suspended. Locals live on in the
    // coroutine frame but members do not, so self is tested after each co_await before a member is
    // touched; a new co_await needs the same test.
    QPointer<MoorptyAliasInstaller> self(this);
    isInstalling_ = true;
    lastError_.reset();
    lastInstallLog_.reset();
    emit changed();

    const auto script = resourceDir_ ? *resourceDir_ / "install-moorpty.sh" : fs::path();
    const auto wrapper = resourceDir_ ? *resourceDir_ / "moorpty.py" : fs::path();
    std::error_code ec;
    if (!resourceDir_ || !fs::is_regular_file(script, ec) || !fs::is_regular_file(wrapper, ec)) {
        lastError_ = AppL10n::tr("安装资源未打包（install-moorpty.sh / moorpty.py）");
        isInstalling_ = false;
        emit changed();
        co_return;
    }

    const fs::path temp = fs::temp_directory_path() / ("moorpty-install-" + makeUuid());
    // The first failure is kept here and skips the steps that depend on it, while the cleanup at
    // the end still runs.
    std::optional<std::string> failure;
    try {
        fs::create_directories(temp);
        fs::permissions(temp, fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(script, temp / "install-moorpty.sh");
        fs::copy_file(wrapper, temp / "moorpty.py");
        fs::permissions(temp / "install-moorpty.sh", fs::perms(0755), fs::perm_options::replace);
    } catch (const fs::filesystem_error& e) {
        failure = e.code().message();
    }

    if (!failure) {
        QProcess process;
        auto env = QProcessEnvironment::systemEnvironment();
        // The script gets the same home folder that wrapperPath() and refreshStatus() use, even
        // when it differs from this process's own HOME.
        env.insert("HOME", QString::fromStdString(home_.string()));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);  // one log in arrival order
        std::string output;
        QObject::connect(&process, &QProcess::readyRead, &process, [&] {
            output += process.readAll().toStdString();
            // Past 8192 bytes the buffer is cut to its last 4099. The three bytes beyond the log
            // tail let decodedTail see that text was cut and skip the rest of a split character;
            // with exactly 4096 it would take the buffer as whole and could return "<binary>".
            if (output.size() > 2 * kLogTailBytes) output.erase(0, output.size() - kLogTailBytes - 3);
        });
        auto task = qCoro(process);
        const QString bash = QString::fromLatin1("/bin/bash");
        const QStringList arguments{QString::fromStdString((temp / "install-moorpty.sh").string())};
        const bool started = co_await task.start(bash, arguments);
        if (!self) co_return;
        if (!started) {
            failure = process.errorString().toStdString();
        } else {
            const bool finished = co_await task.waitForFinished(scriptTimeout_);
            if (!self) co_return;
            if (!finished) {
                // After the kill this waits up to two seconds for the process to end, so that the
                // read below also gets its last output.
                process.kill();
                process.waitForFinished(2000);
            }
            output += process.readAll().toStdString();
            lastInstallLog_ = decodedTail(output, kLogTailBytes);
            if (!finished)
                failure = "install-moorpty.sh did not finish in time";
            else if (process.exitStatus() != QProcess::NormalExit)
                failure = "install-moorpty.sh was killed";
            else if (process.exitCode() != 0)
                failure = "install-moorpty.sh exited with status " + std::to_string(process.exitCode());
        }
    }
    if (failure) lastError_ = AppL10n::tr("安装失败：%@", *failure);
    // Runs after a failure as well, because the script may have done part of its work. Its
    // changed() is sent while isInstalling_ is still true; the one at the end announces that the
    // run is over.
    refreshStatus();
    fs::remove_all(temp, ec);
    isInstalling_ = false;
    emit changed();
}

}  // namespace kh
