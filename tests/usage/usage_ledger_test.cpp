// The usage ledger kept up to date incrementally gives the report one computed from scratch gives,
// after every kind of change to the history files and after a restart from its stored state; it
// reads only what was appended; bad input is skipped and counted, never trusted. The stored state
// itself is tested in usage_ledger_state_test.cpp.

#include "usage/usage_ledger.h"

#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "usage/local_ai_usage_manager.h"
#include "usage/local_ai_usage_service.h"
#include "usage/usage_corpus.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>

#include <sys/stat.h>

#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using test::UsageCorpus;

// Days are written as one yyyymmdd number. The keep bound below lies two days earlier, because a
// day in a zone ahead of UTC begins before UTC midnight: 8 December in Asia/Kolkata starts at
// 18:30 UTC on the 7th, and its records must not have been dropped by then.
constexpr int kSince = 20261208;
const std::int64_t kKeepFrom = QDateTime(QDate(2026, 12, 6), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();

// The first list holds the Claude folders and the second the Codex folders. Both refresh calls
// that are compared must use the same roots, or their reports differ for no useful reason.
UsageLedger::Roots ledgerRootsOf(const fs::path& home) {
    return {{home / ".claude/projects"}, {home / ".codex/sessions"}};
}

// The stream is a temporary, so it is closed and its bytes are written by the end of the
// statement, before the next refresh looks at the file. Binary mode keeps the byte counts exact.
void append(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// This is the yardstick for the incremental ledger: a new one has no remembered offsets or
// figures, so it must read everything. Keep bound, first day and prices match those used in the
// check, which leaves the way of reading as the only difference.
UsageLedger::Report fromScratch(const fs::path& home, const std::string& zone) {
    UsageLedger fresh;
    fresh.refresh(ledgerRootsOf(home), kKeepFrom);
    return fresh.report(zone, kSince, PricingCatalog::bundledDefaults());
}

TEST(UsageLedgerTest, IncrementalEqualsFromScratchAfterEveryChange) {
    test::TempDir dir;
    const UsageCorpus corpus{dir.path()};
    corpus.writeClaude(6, 3);
    corpus.writeCodex(6, 5);
    const PricingCatalog catalog = PricingCatalog::bundledDefaults();
    const fs::path session = corpus.claudeFile("-home-u-proj-0/session-0.jsonl");
    const fs::path other = corpus.claudeFile("-home-u-proj-1/session-1.jsonl");
    // Directory order is unspecified, so this may be any of the Codex files. That is enough, since
    // results are compared with a fresh read and not with fixed figures.
    const fs::path rollout = [&] {
        for (const auto& e : fs::recursive_directory_iterator(dir.path() / ".codex/sessions"))
            if (e.is_regular_file()) return e.path();
        return fs::path();
    }();

    UsageLedger ledger;
    std::optional<UsageLedger::RefreshStats> last;
    // Each step changes the files and then calls this. It stores the refresh figures in last for
    // the caller's own expectations. A failed ASSERT_TRUE in here leaves only the lambda, so the
    // later steps still run.
    auto check = [&](const std::string& step) {
        last = ledger.refresh(ledgerRootsOf(dir.path()), kKeepFrom);
        for (const char* zone : {"UTC", "Asia/Kolkata"}) {
            const auto expected = fromScratch(dir.path(), zone);
            EXPECT_EQ(ledger.report(zone, kSince, catalog), expected) << step << " " << zone;
            // A restart from the stored state gives the same figures.
            auto restored = UsageLedger::fromJson(ledger.toJson());
            ASSERT_TRUE(restored) << step;
            restored->refresh(ledgerRootsOf(dir.path()), kKeepFrom);
            EXPECT_EQ(restored->report(zone, kSince, catalog), expected) << step << " restored " << zone;
        }
    };
    check("first read");
    EXPECT_GT(last->filesRead, 10u);

    check("unchanged");
    // An unchanged file must be recognised without opening it for reading, so both counters stay
    // at zero.
    EXPECT_EQ(last->filesRead, 0u);
    EXPECT_EQ(last->bytesRead, 0u);

    const std::string more =
        UsageCorpus::claudeRecord(UsageCorpus::stamp(12, 7, 0, 0, 0), "claude-sonnet-4-20250514", 1, 2, 3, 4,
                                  "msg_new", "req_new") +
        "\n" +
        UsageCorpus::claudeRecord(UsageCorpus::stamp(12, 7, 0, 1, 0), "claude-opus-4-1-20250805", 5, 6, 7, 8,
                                  "msg_new2", "req_new2") +
        "\n";
    append(session, more);
    append(other, more);  // the same records in another file: counted once
    check("append");
    EXPECT_EQ(last->filesRead, 2u);
    // Each file grew by more.size() bytes, so the exact sum proves that both reads continued at
    // the old end. The duplicate records are still read here; they are dropped by their ids, not
    // by skipping the file.
    EXPECT_EQ(last->bytesRead, 2 * more.size());  // only what was appended

    const std::string line = UsageCorpus::claudeRecord(
        UsageCorpus::stamp(13, 1, 0, 0, 0), "claude-haiku-4-5-20251001", 9, 9, 9, 9, "msg_torn", "req_torn");
    // A refresh may meet a line that its writer has only half written. The first 40 bytes must
    // neither be counted nor lost, because the rest arrives in a later step.
    append(session, line.substr(0, 40));
    const std::string codexLine = UsageCorpus::codexTokenCount(
        UsageCorpus::stamp(13, 2, 0, 0, 0),
        R"({"last_token_usage":)" + UsageCorpus::codexUsage(100, 10, 5, 0, 105) + "}");
    append(rollout, codexLine.substr(0, 50));
    check("torn lines");
    append(session, line.substr(40));  // whole now, but still without its line break
    // The Codex text ends with its own line break, so size - 51 bytes from offset 50 give
    // everything except that last byte. If the ledger counts such a whole but unended line, it
    // must not count it again once the break arrives.
    append(rollout, codexLine.substr(50, codexLine.size() - 51));
    check("torn lines whole without a line break");
    append(session, "\n");
    append(rollout, "\n");
    check("torn lines completed");

    const std::string text = test::readFile(other);
    // The ledger has already counted records from the half that disappears and must take them
    // back. Records that also stand in session must stay counted through that copy.
    fs::resize_file(other, text.size() / 2);
    check("truncated");

    // Replaced by another file of the same size (a new inode), and rewritten in place.
    const std::string original = test::readFile(session);
    // Changes the first digit of each input count and keeps the length, for example 9 becomes 1
    // and 12 becomes 22, so the file size gives no hint of the change. The search text is 15
    // characters long, hence at + 15. Its leading quote keeps it from matching names such as
    // cache_read_input_tokens.
    std::string replacement = original;
    for (std::size_t at = replacement.find("\"input_tokens\":"); at != std::string::npos;
         at = replacement.find("\"input_tokens\":", at + 1))
        replacement[at + 15] = replacement[at + 15] == '1' ? '2' : '1';
    UsageCorpus::write(session.string() + ".new", replacement);
    fs::rename(session.string() + ".new", session);
    check("replaced");
    {
        // Opening with both in and out does not truncate, so the same inode gets the old bytes
        // back at an equal size. The inner scope closes the stream before the check.
        std::fstream inPlace(session, std::ios::binary | std::ios::in | std::ios::out);
        inPlace.write(original.data(), std::streamsize(original.size()));
    }
    check("rewritten in place");

    fs::remove(corpus.claudeFile("-home-u-proj-2/session-2.jsonl"));
    fs::remove(rollout);
    check("deleted");
    EXPECT_EQ(last->filesDropped, 2u);
}

TEST(UsageLedgerTest, BadInputIsSkippedAndCounted) {
    test::TempDir dir;
    const fs::path projects = dir.path() / ".claude/projects";
    const fs::path p = projects / "-p";
    const std::string big(10u << 20, 'x');
    // The long text is inserted right after the type, so the token counts stand behind 10 MiB of
    // it and the reader has to get through the whole line to find them.
    const std::string bigRecord =
        UsageCorpus::claudeRecord(UsageCorpus::stamp(10, 1, 0, 0, 0), "claude-sonnet-4-20250514", 1000, 1, 0,
                                  0, "m_big", "r_big")
            .insert(std::string_view(R"({"type":"assistant",)").size(), R"("pasted":")" + big + R"(",)");
    const std::string small = UsageCorpus::claudeRecord(
        UsageCorpus::stamp(10, 2, 0, 0, 0), "claude-sonnet-4-20250514", 10, 1, 0, 0, "m_s", "r_s");
    UsageCorpus::write(p / "big.jsonl",
                       bigRecord + "\n" + small + "\n" + "\"just a string\"\n[1]\n{\"a\":\n");
    // Invalid UTF-8 outside any string is no JSON at all.
    UsageCorpus::write(p / "bytes.jsonl", std::string("\xff\xfe{}\n", 5));
    // A FIFO, a link to a transcript outside the folder and a linked folder: none is read.
    const fs::path outside = dir.path() / "outside";
    // This record has the same ids as the small one in big.jsonl, so reading it through a link
    // would not change the totals. The file count below is what shows that the links were passed
    // over.
    UsageCorpus::write(outside / "elsewhere.jsonl", small + "\n");
    // Opening a FIFO for reading normally blocks until a writer comes, so a ledger that tried it
    // could hang here.
    ASSERT_EQ(::mkfifo((p / "pipe.jsonl").c_str(), 0600), 0);
    fs::create_symlink(outside / "elsewhere.jsonl", p / "link.jsonl");
    fs::create_directory_symlink(outside, projects / "-linked");

    UsageLedger ledger;
    const auto stats = ledger.refresh({{projects}, {}}, kKeepFrom);
    // Three bad lines come from big.jsonl, namely the bare string, the array and the cut object,
    // and one from bytes.jsonl.
    EXPECT_EQ(stats.malformedLines, 4u);
    EXPECT_EQ(ledger.fileCount(), 2u);
    const auto report = ledger.report("UTC", kSince, PricingCatalog::bundledDefaults());
    ASSERT_EQ(report.claude.size(), 1u);
    // The large record gives 1000 + 1 and the small one 10 + 1, together in one row.
    EXPECT_EQ(report.claude[0].totalTokens, 1001 + 11);

    UsageLedgerLimits limits;
    limits.maxLineBytes = 1u << 20;
    UsageLedger bounded(limits);
    const auto boundedStats = bounded.refresh({{projects}, {}}, kKeepFrom);
    // With a limit of 1 MiB the large record is counted as too long, not as malformed, and reading
    // goes on after its line break, so only the 11 tokens of the small record remain.
    EXPECT_EQ(boundedStats.longLines, 1u);
    EXPECT_EQ(bounded.report("UTC", kSince, PricingCatalog::bundledDefaults()).claude.at(0).totalTokens, 11);
}

// ---- through the manager ----

LocalAIUsageService::Time at(const char* iso) {
    return LocalAIUsageService::Time(
        std::chrono::milliseconds(QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch()));
}

TEST(UsageLedgerTest, ManagerShowsTheFiguresFromTheHistoryFiles) {
    test::TempHome home;
    const char* configured = std::getenv("CLAUDE_CONFIG_DIR");
    // The value is copied because the pointer from getenv may no longer be valid after unsetenv.
    // The variable is cleared so that a setting of the machine cannot lead the manager away from
    // the temporary home.
    const std::optional<std::string> saved =
        configured ? std::optional<std::string>(configured) : std::nullopt;
    ::unsetenv("CLAUDE_CONFIG_DIR");
    const UsageCorpus corpus{home.path()};
    corpus.writeClaude(3, 4);
    corpus.writeCodex(3, 4);
    FakeClock clock(at("2026-12-15T12:00:00Z"));
    const fs::path cache = home.path() / "data" / LocalAIUsageManager::kCacheFileName;
    std::optional<LocalAIUsageSnapshot> shown;
    {
        // The manager lives only in this scope, since the state file checked below is expected
        // after it is gone. The snapshot is copied out first.
        LocalAIUsageManager manager(clock, cache);
        QCoro::waitFor(manager.refresh(true));
        EXPECT_EQ(manager.state().kind, LocalAIUsageManager::State::Kind::available);
        shown = manager.snapshot();
    }  // gone: its service has written its state
    ASSERT_TRUE(shown);
    LocalAIUsageService::Options options;
    options.roots = ledgerRootsOf(home.path());
    LocalAIUsageService direct(options);
    // The fake clock has not moved, so both sides are computed for the same moment and can be
    // compared as a whole.
    EXPECT_EQ(shown, test::runTask(direct.fetch(30, clock.now())).snapshot);
    EXPECT_TRUE(fs::exists(cache.parent_path() / LocalAIUsageManager::kStateFileName));
    if (saved) ::setenv("CLAUDE_CONFIG_DIR", saved->c_str(), 1);
}

}  // namespace
}  // namespace kh
