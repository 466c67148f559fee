// The title index cache and prompt activity, on real files and symbolic links.

#include "agents/monitors/codex_title_index.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

TEST(CodexTitleIndex, LaterLinesWinAndEmptyTitlesAddNothing) {
    const auto titles = CodexTitleIndex::parse(
        "{\"id\":\"a\",\"thread_name\":\"First\"}\n"
        "not json\n"
        "\n"
        "[\"a\"]\n"
        "{\"id\":\"a\",\"thread_name\":\"Second\"}\n"
        "{\"id\":\"a\",\"thread_name\":\"\"}\n"
        "{\"id\":\"b\",\"thread_name\":7}\n"
        "{\"id\":\"\",\"thread_name\":\"x\"}\n"
        "{\"id\":\"c\",\"thread_name\":\"标题\",\"updated_at\":\"…\"}");
    EXPECT_EQ(titles, (CodexTitleIndex::Titles{{"a", "Second"}, {"c", "标题"}}));
}

TEST(CodexTitleIndex, ReadOnlyWhenTheModificationTimeChanges) {
    test::TempDir dir;
    const auto file = dir.path() / "session_index.jsonl";
    CodexTitleIndex index(file);
    EXPECT_TRUE(index.titles().empty());  // missing file
    EXPECT_EQ(index.reads(), 1u);
    EXPECT_TRUE(index.titles().empty());
    EXPECT_EQ(index.reads(), 1u);  // the distant past again: cached

    std::ofstream(file) << "{\"id\":\"a\",\"thread_name\":\"One\"}\n";
    const auto stamp = fs::last_write_time(file);
    EXPECT_EQ(index.titles().at("a"), "One");
    EXPECT_EQ(index.reads(), 2u);

    // Rewritten within the same modification time: not read again.
    std::ofstream(file) << "{\"id\":\"a\",\"thread_name\":\"Two\"}\n";
    fs::last_write_time(file, stamp);
    EXPECT_EQ(index.titles().at("a"), "One");
    fs::last_write_time(file, stamp + 1s);
    EXPECT_EQ(index.titles().at("a"), "Two");

    // Invalid UTF-8 anywhere: no titles.
    std::ofstream(file) << "{\"id\":\"a\",\"thread_name\":\"Two\"}\n\xff\n";
    fs::last_write_time(file, stamp + 2s);
    EXPECT_TRUE(index.titles().empty());
    fs::remove(file);
    EXPECT_TRUE(index.titles().empty());
}

TEST(CodexPromptActivity, KeysLinksLookupsAndPruning) {
    test::TempDir dir;
    test::LogCapture log;
    fs::create_directories(dir.path() / "real");
    const auto real = dir.path() / "real" / "rollout.jsonl";
    std::ofstream(real) << "\n";
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    const auto viaLink = dir.path() / "link" / "rollout.jsonl";

    CodexPromptActivity activity;
    const Time t0{std::chrono::seconds{1'750'000'000}};
    activity.note("codex-cli:abc", std::nullopt, t0 + 5s);
    activity.note("abc", std::nullopt, t0 + 6s);
    EXPECT_EQ(activity.byUUID().size(), 1u);  // the key and the bare id are one entry
    EXPECT_TRUE(log.contains("[CodexMonitor] prompt activity uuid=abc path=-"));

    const auto at = [](const auto& map, const std::string& key) -> std::optional<Time> {
        const auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second;
    };
    const std::string resolved = fs::canonical(real).string();
    activity.note("other", viaLink.string(), t0 + 9s);
    EXPECT_EQ(at(activity.byPath(), resolved), t0 + 9s);  // noted through the link, kept by the real path
    activity.note("x", real.string(), t0 + 10s);
    EXPECT_EQ(at(activity.byPath(), resolved), t0 + 10s);
    EXPECT_EQ(activity.byPath().size(), 1u);
    EXPECT_EQ(at(activity.byUUID(), "abc"), t0 + 6s);

    // A path in a link loop is kept as given, never an error; an empty id is not kept.
    const auto loop = dir.path() / "loop";
    fs::create_symlink(loop, loop);
    const std::string looped = (loop / "rollout.jsonl").string();
    activity.note("", looped, t0);
    EXPECT_EQ(at(activity.byPath(), CodexPromptActivity::resolvedPath(looped)), t0);
    EXPECT_FALSE(at(activity.byUUID(), ""));

    activity.prune(t0 + 6s);  // an entry exactly at the cutoff stays
    EXPECT_EQ(at(activity.byUUID(), "abc"), t0 + 6s);
    EXPECT_FALSE(at(activity.byPath(), CodexPromptActivity::resolvedPath(looped)));
    activity.prune(t0 + 25h);
    EXPECT_TRUE(activity.byUUID().empty());
    EXPECT_TRUE(activity.byPath().empty());
}

}  // namespace
}  // namespace kh
