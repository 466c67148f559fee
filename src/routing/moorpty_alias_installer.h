#pragma once
// Whether the PTY wrapper and its shell aliases are set up (as seen in ~/.zshrc), and installing
// them by running the shipped install script with bash. The script also writes the aliases to
// ~/.bashrc; the status looks at ~/.zshrc only. Main thread only.

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

class MoorptyAliasInstaller : public QObject {
    Q_OBJECT
public:
    enum class StatusKind {
        detectionError,
        unknown,
        installed,
        notInstalled,
        partialFileOnly,
        partialMarkerOnly,
        aliasLineBroken,
        versionOutdated
    };
    struct Status {
        StatusKind kind = StatusKind::unknown;
        std::string message;  // for detectionError
        bool operator==(const Status&) const = default;
    };

    static constexpr std::string_view kClaudeMarker = "# moorpty-alias (managed by install-moorpty.sh)";
    static constexpr std::string_view kCodexMarker = "# moorpty-alias-codex (managed by install-moorpty.sh)";
    static constexpr std::size_t kLogTailBytes = 4096;

    // `resourceDir` holds the shipped "install-moorpty.sh" and "moorpty.py" (absent when the
    // package has none); the shipped wrapper is compared with the installed one.
    MoorptyAliasInstaller(std::filesystem::path home, std::optional<std::filesystem::path> resourceDir,
                          QObject* parent = nullptr);

    const Status& status() const { return status_; }
    bool isInstalling() const { return isInstalling_; }
    const std::optional<std::string>& lastInstallLog() const { return lastInstallLog_; }
    const std::optional<std::string>& lastError() const { return lastError_; }

    // The alias lines as install-moorpty.sh writes them: "alias claude='<wrapper> claude'" where
    // <wrapper> is the wrapper's path, itself single-quoted when it holds anything but letters,
    // digits and "/._+-" (so a home folder with a blank, "$", "`" or "'" is never re-parsed).
    std::string expectedAliasLine() const;
    std::string expectedCodexAliasLine() const;
    static std::string aliasLine(std::string_view name, const std::filesystem::path& wrapper);
    // One word for a POSIX shell: single quotes around it, each "'" written as '\''.
    static std::string shellQuoted(std::string_view word);

    void refreshStatus();
    QCoro::Task<void> install();
    // How long the script may run before it is stopped.
    void setScriptTimeout(std::chrono::milliseconds t) { scriptTimeout_ = t; }

    // The first line equal to the marker (blanks trimmed), then the first non-blank line after
    // it, must equal `expected` (blanks trimmed; a carriage return is not a blank).
    static bool isAliasLineExact(std::string_view text, std::string_view marker, std::string_view expected);
    // The last `maxTailBytes` bytes as text (starting at a character boundary); "<binary>" when
    // they are not UTF-8.
    static std::string decodedTail(std::string_view bytes, std::size_t maxTailBytes);
    // The shipped resources folder of this installation (<prefix>/share/kestreliahost/moorpty, or
    // the checkout's for a program in the build tree: base/bundled_files.h); absent when it has
    // no wrapper.
    static std::optional<std::filesystem::path> bundledResourceDir();

signals:
    void changed();

private:
    std::filesystem::path wrapperPath() const;

    std::filesystem::path home_;
    std::optional<std::filesystem::path> resourceDir_;
    Status status_;
    bool isInstalling_ = false;
    std::optional<std::string> lastInstallLog_;
    std::optional<std::string> lastError_;
    std::chrono::milliseconds scriptTimeout_{120'000};
};

}  // namespace kh
