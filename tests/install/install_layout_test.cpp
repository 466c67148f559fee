// The application as `cmake --install` lays it out under a prefix of the test's own: the files in
// their places, the desktop entry and metainfo as the desktop's validators read them, and the
// installed programs started with a temporary HOME from a prefix that was moved after the install,
// with the checkout and the build tree hidden from them (an empty tmpfs mounted over each in a
// mount namespace of their own), so that any path into either fails here.

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "platform/linux/desktop_entry.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const fs::path kSource = KH_SOURCE_DIR;
const fs::path kBuild = KH_BINARY_DIR;

// What the install puts under the prefix, and nothing else.
const std::set<std::string> kLayout = {
    "bin/kestreliahost",
    "bin/kestreliahost-app",
    "share/applications/kestreliahost.desktop",
    "share/doc/kestreliahost/changelog.gz",
    "share/doc/kestreliahost/copyright",
    "share/icons/hicolor/128x128/apps/kestreliahost.png",
    "share/icons/hicolor/16x16/apps/kestreliahost.png",
    "share/icons/hicolor/22x22/apps/kestreliahost.png",
    "share/icons/hicolor/24x24/apps/kestreliahost.png",
    "share/icons/hicolor/256x256/apps/kestreliahost.png",
    "share/icons/hicolor/32x32/apps/kestreliahost.png",
    "share/icons/hicolor/48x48/apps/kestreliahost.png",
    "share/icons/hicolor/512x512/apps/kestreliahost.png",
    "share/icons/hicolor/64x64/apps/kestreliahost.png",
    "share/icons/hicolor/scalable/apps/kestreliahost.svg",
    "share/kestreliahost/assist/BuiltInPromptTemplates.json",
    "share/kestreliahost/hooks/kestreliahost-codex-hook.py",
    "share/kestreliahost/hooks/moorpanel-hook.py",
    "share/kestreliahost/moorpty/install-moorpty.sh",
    "share/kestreliahost/moorpty/moorpty.py",
    "share/man/man1/kestreliahost-app.1.gz",
    "share/man/man1/kestreliahost.1.gz",
    "share/metainfo/app.kestrelia.KestreliaHost.metainfo.xml",
};

std::set<std::string> filesUnder(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

// `cmake --install` of this build tree into `prefix`, stripped (the copy then weighs tens of
// megabytes, not hundreds).
ProcessResult installInto(const fs::path& prefix) {
    ProcessOptions options;
    options.timeout = std::chrono::seconds(180);
    return runProcess(
        {KH_CMAKE_COMMAND, "--install", kBuild.string(), "--prefix", prefix.string(), "--strip"}, options);
}

// The width and height a PNG file's header gives.
std::pair<int, int> pngSize(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        int v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

// The program started with the checkout and the build tree hidden behind empty folders.
std::vector<std::string> hidingTrees(std::vector<std::string> argv) {
    std::vector<std::string> out{"unshare"};
    if (::geteuid() != 0) out.push_back("--map-root-user");
    for (const char* a : {"--mount", "--propagation", "private", "sh", "-c",
                          // The build tree first: it may lie inside the checkout.
                          "mount -t tmpfs kh-hidden \"$1\" && mount -t tmpfs kh-hidden \"$2\" && "
                          "shift 2 && exec \"$@\"",
                          "sh"})
        out.emplace_back(a);
    out.push_back(kBuild.string());
    out.push_back(kSource.string());
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

ProcessOptions appOptions(const fs::path& home) {
    ProcessOptions options;
    options.timeout = std::chrono::seconds(180);
    options.workingDirectory = home.string();
    options.environment = {
        {"DISPLAY", std::nullopt},         {"WAYLAND_DISPLAY", std::nullopt},
        {"QT_QPA_PLATFORM", std::nullopt}, {"LANG", "C.UTF-8"},
        {"LC_ALL", std::nullopt},          {"KESTRELIA_HOOK_SOCKET", (home / "hook.sock").string()}};
    // Under the sanitisers LeakSanitizer reads its suppressions from a file in the checkout, which
    // the runs that hide the checkout cannot see: they read a copy in their HOME.
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) {
        std::string value = lsan;
        const std::string key = "suppressions=";
        if (const auto at = value.find(key); at != std::string::npos) {
            const auto from = at + key.size();
            const auto end = value.find(':', from);
            const fs::path file =
                value.substr(from, end == std::string::npos ? std::string::npos : end - from);
            const fs::path copy = home / "lsan.supp";
            std::error_code ec;
            fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
            if (!ec) value.replace(from, file.string().size(), copy.string());
        }
        options.environment["LSAN_OPTIONS"] = value;
    }
    return options;
}

std::vector<std::string> headlessSnapshot(const fs::path& launcher, const fs::path& shot) {
    return {launcher.string(), "--ui-test-headless", "--ui-test-snapshot-delay=0.2",
            "--ui-test-snapshot=" + shot.string()};
}

// Why the trees cannot be hidden here; empty when they can.
std::string cannotHide(const fs::path& tempRoot) {
    if (!findExecutable("unshare")) return "unshare (util-linux) is not installed";
    const fs::path t = fs::weakly_canonical(tempRoot);
    for (const fs::path& tree : {kSource, kBuild}) {
        const fs::path rel = t.lexically_relative(fs::weakly_canonical(tree));
        if (!rel.empty() && *rel.begin() != "..") return "the temporary folder lies inside " + tree.string();
    }
    const ProcessResult probe = runProcess(
        hidingTrees({"sh", "-c", "test ! -e \"$0/CMakeLists.txt\" && test ! -e \"$1/CMakeCache.txt\"",
                     kSource.string(), kBuild.string()}));
    if (!probe.ok()) return "no mount namespace can be made here: " + probe.err + probe.error;
    return {};
}

// The value of the first `key` line of a desktop entry.
std::string entryLine(const std::string& text, const std::string& key) {
    std::size_t at = text.starts_with(key + "=") ? 0 : text.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    at += (at == 0 && text.starts_with(key + "=") ? 0 : 1) + key.size() + 1;
    const std::size_t eol = text.find('\n', at);
    return text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
}

std::set<std::string> templateIds(const std::string& text) {
    std::set<std::string> ids;
    const Json doc = Json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("templates") || !doc["templates"].is_array()) return ids;
    for (const auto& t : doc["templates"])
        if (t.is_object() && t.contains("id") && t["id"].is_string()) ids.insert(t["id"].get<std::string>());
    return ids;
}

class InstallTest : public ::testing::Test {
protected:
    test::TempDir temp_;
    test::TempHome home_;
    fs::path prefix() const { return temp_.path() / "installed"; }
};

TEST_F(InstallTest, LaysOutTheApplicationUnderThePrefix) {
    const ProcessResult r = installInto(prefix());
    ASSERT_TRUE(r.ok()) << r.out << r.err << r.error;
    EXPECT_EQ(filesUnder(prefix()), kLayout);

    for (const char* program : {"bin/kestreliahost", "bin/kestreliahost-app"})
        EXPECT_EQ(::access((prefix() / program).c_str(), X_OK), 0) << program;
    for (const char* script : {"hooks/moorpanel-hook.py", "hooks/kestreliahost-codex-hook.py",
                               "moorpty/moorpty.py", "moorpty/install-moorpty.sh"}) {
        const fs::path installed = prefix() / "share/kestreliahost" / script;
        EXPECT_EQ(::access(installed.c_str(), X_OK), 0) << script;
        EXPECT_EQ(test::readFile(installed), test::readFile(kSource / "resources" / script)) << script;
    }
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(pngSize(test::readFile(prefix() / "share/icons/hicolor" / dim / "apps/kestreliahost.png")),
                  std::make_pair(size, size))
            << dim;
    }

    // The menu entry starts the command on PATH, with the icon of the theme.
    const std::string entry = test::readFile(prefix() / "share/applications/kestreliahost.desktop");
    EXPECT_EQ(entryLine(entry, "Exec"), "kestreliahost");
    EXPECT_EQ(entryLine(entry, "Icon"), "kestreliahost");
    EXPECT_EQ(entryLine(entry, "Type"), "Application");

    const std::string metainfo =
        test::readFile(prefix() / "share/metainfo/app.kestrelia.KestreliaHost.metainfo.xml");
    EXPECT_NE(metainfo.find("<release version=\"" KH_PROJECT_VERSION "\""), std::string::npos);
    EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">kestreliahost.desktop</launchable>"),
              std::string::npos);
    for (const char* lang : {"zh-CN", "zh-TW"}) {
        for (const char* tag : {"name", "summary", "p", "caption"})
            EXPECT_NE(metainfo.find("<" + std::string(tag) + " xml:lang=\"" + lang + "\">"),
                      std::string::npos)
                << tag << " " << lang;
    }
    // Nothing the programs would look for in the checkout or this build tree.
    EXPECT_EQ(metainfo.find(kSource.string()), std::string::npos);
    EXPECT_EQ(entry.find(kSource.string()), std::string::npos);
}

TEST_F(InstallTest, InstalledFilesPassTheDesktopValidators) {
    const auto desktopValidate = findExecutable("desktop-file-validate");
    const auto appstream = findExecutable("appstreamcli");
    if (!desktopValidate || !appstream) GTEST_SKIP() << "desktop-file-utils or appstream is not installed";
    const ProcessResult r = installInto(prefix());
    ASSERT_TRUE(r.ok()) << r.out << r.err << r.error;

    const ProcessResult d =
        runProcess({*desktopValidate, (prefix() / "share/applications/kestreliahost.desktop").string()});
    EXPECT_TRUE(d.ok()) << d.out << d.err;
    EXPECT_EQ((d.out + d.err).find("warning"), std::string::npos) << d.out << d.err;

    const ProcessResult a =
        runProcess({*appstream, "validate", "--no-net", "--explain",
                    (prefix() / "share/metainfo/app.kestrelia.KestreliaHost.metainfo.xml").string()});
    EXPECT_TRUE(a.ok()) << a.out << a.err;
}

// The installed copy, moved elsewhere after the install and run with the checkout and the build
// tree out of sight: it answers --version, starts headless and writes its snapshot, installs the
// agents' hooks from the scripts under its prefix, loads the built-in templates from there, and
// points a start-at-login entry left by a removed build tree at its own command.
TEST_F(InstallTest, MovedInstalledCopyRunsWithoutTheCheckoutOrTheBuildTree) {
    if (const std::string why = cannotHide(temp_.path()); !why.empty()) GTEST_SKIP() << why;
    const ProcessResult r = installInto(prefix());
    ASSERT_TRUE(r.ok()) << r.out << r.err << r.error;
    const fs::path moved = temp_.path() / "elsewhere";
    fs::rename(prefix(), moved);
    const fs::path launcher = fs::canonical(moved) / "bin/kestreliahost";

    const ProcessResult version =
        runProcess(hidingTrees({launcher.string(), "--version"}), appOptions(home_.path()));
    EXPECT_TRUE(version.ok()) << version.err << version.error;
    EXPECT_EQ(version.out, "kestreliahost " KH_PROJECT_VERSION "\n");

    // Codex is there (its data folder), so its hook is installed too.
    fs::create_directories(home_.path() / ".codex");
    const fs::path autostart = home_.path() / ".config/autostart/kestreliahost.desktop";
    test::writeFile(autostart,
                    "[Desktop Entry]\nType=Application\nName=KestreliaHost\n"
                    "Exec=" +
                        desktopExecArgument((temp_.path() / "gone/build/src/app/kestreliahost").string()) +
                        " --from-login\nTerminal=false\n");

    const fs::path shot = home_.path() / "shot.png";
    const ProcessResult run =
        runProcess(hidingTrees(headlessSnapshot(launcher, shot)), appOptions(home_.path()));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[ui-test-snapshot] written -> " + shot.string()), std::string::npos) << run.out;
    EXPECT_EQ(pngSize(test::readFile(shot)), std::make_pair(960, 640));

    const fs::path shipped = moved / "share/kestreliahost/hooks";
    const std::string claudeHook = test::readFile(home_.path() / ".claude/hooks/moorpanel-hook.py");
    EXPECT_FALSE(claudeHook.empty());
    EXPECT_EQ(claudeHook, test::readFile(shipped / "moorpanel-hook.py"));
    EXPECT_NE(test::readFile(home_.path() / ".claude/settings.json").find("moorpanel-hook.py"),
              std::string::npos);
    const std::string codexHook = test::readFile(home_.path() / ".codex/hooks/kestreliahost-codex-hook.py");
    EXPECT_FALSE(codexHook.empty());
    EXPECT_EQ(codexHook, test::readFile(shipped / "kestreliahost-codex-hook.py"));

    const std::set<std::string> builtIns =
        templateIds(test::readFile(moved / "share/kestreliahost/assist/BuiltInPromptTemplates.json"));
    ASSERT_FALSE(builtIns.empty());
    const std::set<std::string> saved = templateIds(
        test::readFile(home_.path() / ".local/share/KestreliaHost/PromptTemplates/templates.json"));
    EXPECT_TRUE(std::includes(saved.begin(), saved.end(), builtIns.begin(), builtIns.end()));

    const std::string entry = test::readFile(autostart);
    EXPECT_EQ(entryLine(entry, "Exec"), desktopExecArgument(launcher.string()) + " --from-login") << entry;
    EXPECT_NE(entry.find("\nTerminal=false\n"), std::string::npos) << entry;
}

// An installed copy that lacks a file of its own does without it: it never falls back to the
// checkout, even while the checkout is there to be read.
TEST_F(InstallTest, InstalledCopyNeverReadsTheCheckout) {
    const ProcessResult r = installInto(prefix());
    ASSERT_TRUE(r.ok()) << r.out << r.err << r.error;
    ASSERT_TRUE(fs::exists(kSource / "resources/hooks/moorpanel-hook.py"));
    fs::remove(prefix() / "share/kestreliahost/hooks/moorpanel-hook.py");
    fs::remove(prefix() / "share/kestreliahost/assist/BuiltInPromptTemplates.json");

    const fs::path shot = home_.path() / "shot.png";
    const ProcessResult run =
        runProcess(headlessSnapshot(prefix() / "bin/kestreliahost", shot), appOptions(home_.path()));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(home_.path() / ".claude/hooks/moorpanel-hook.py"));
    const std::string saved =
        test::readFile(home_.path() / ".local/share/KestreliaHost/PromptTemplates/templates.json");
    EXPECT_TRUE(templateIds(saved).empty()) << saved;
}

// Run from the build tree, a start repairs a stale entry with the build tree's own command.
TEST_F(InstallTest, BuildTreeStartPointsAStaleEntryAtTheBuildTreeCommand) {
    const fs::path autostart = home_.path() / ".config/autostart/kestreliahost.desktop";
    test::writeFile(autostart,
                    "[Desktop Entry]\nType=Application\nName=KestreliaHost\n"
                    "Exec=/opt/removed/bin/kestreliahost\nX-GNOME-Autostart-enabled=true\n");
    const fs::path shot = home_.path() / "shot.png";
    const ProcessResult run =
        runProcess(headlessSnapshot(kBuild / "src/app/kestreliahost", shot), appOptions(home_.path()));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string entry = test::readFile(autostart);
    EXPECT_EQ(entryLine(entry, "Exec"),
              desktopExecArgument((fs::canonical(kBuild) / "src/app/kestreliahost").string()))
        << entry;
    EXPECT_NE(entry.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << entry;
}

}  // namespace
}  // namespace kh
