// The application's notice of files it could not use: the texts in each interface language, the
// problems met before the notifier existed, delivery on the main thread from any thread, and
// nothing after the notices are gone.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <string>
#include <thread>
#include <vector>

#include "app/file_problem_notices.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "support/wait_until.h"

namespace kh {
namespace {

using Kind = OwnedFileProblem::Kind;

// The standard store, the system languages and the reported problems are shared by the whole
// process, so SetUp puts them in a known state and TearDown undoes it in reverse order for the
// tests that follow.
class FileProblemNoticesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // noticeFor receives only the problem, so the language a test chooses can reach it only
        // through the standard store.
        SettingsStore::setStandard(&settings);
        // Fixes the system's language list, so that the locale of the machine running the test
        // cannot change the texts.
        AppL10n::setSystemLanguagesForTesting(std::vector<std::string>{"C"});
        // A problem left by an earlier test in this process would otherwise be delivered as one
        // met before the notifier existed, and would upset the counts.
        OwnedFileProblems::clearForTesting();
    }
    void TearDown() override {
        OwnedFileProblems::clearForTesting();
        AppL10n::setSystemLanguagesForTesting(std::nullopt);
        // The store is a member and dies after TearDown; without this the standard pointer would
        // be left pointing at a destroyed object.
        SettingsStore::setStandard(nullptr);
    }
    SettingsStore settings{std::filesystem::path{}};
};

// One problem and the exact notice expected for it in one language. The problem lists the file,
// the kind, the path its content was put aside under (empty when the file was left in place) and
// the reason; a last true means that only one value was copied out.
struct TextCase {
    const char* name;
    const char* language;
    OwnedFileProblem problem;
    std::string title;
    std::string body;
};

// The shared fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class NoticeTexts : public FileProblemNoticesTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(NoticeTexts, NameTheFileWhatWasDoneAndWhy) {
    // Set before noticeFor is called, because the finished texts are in its return value.
    settings.set("appLanguageOverride", GetParam().language);
    const UserNotification notice = FileProblemNotices::noticeFor(GetParam().problem);
    EXPECT_EQ(notice.title, GetParam().title);
    EXPECT_EQ(notice.body, GetParam().body);
    EXPECT_FALSE(notice.sound);
}

// The title carries only the file name, the body the full path. The kind chooses the first line
// and, in general, the path put aside chooses the second: tooLarge with an empty path reads "left
// untouched", with a path "moved aside". Two cases differ: a single copied value says that the
// rest of the file is still used, and unlockable warns about a second instance instead of speaking
// of the content. The reason is passed on untranslated, even in the Chinese texts.
INSTANTIATE_TEST_SUITE_P(
    Languages, NoticeTexts,
    ::testing::Values(
        TextCase{"EnglishMovedAside",
                 "en",
                 {"/h/.local/share/KestreliaHost/history.json", Kind::undecodable,
                  "/h/.local/share/KestreliaHost/history.json.corrupt-20261218T103149Z", "not valid JSON"},
                 "Cannot use the file history.json",
                 "The content of /h/.local/share/KestreliaHost/history.json cannot be understood.\n"
                 "It was moved aside to /h/.local/share/KestreliaHost/history.json.corrupt-20261218T103149Z "
                 "and will not be overwritten.\n"
                 "Reason: not valid JSON"},
        TextCase{
            "EnglishOneValueCopied",
            "en",
            {"/h/.config/KestreliaHost/settings.json", Kind::undecodable,
             "/h/.config/KestreliaHost/inputAssistant.skills.v1.corrupt-20261218T103149Z",
             "inputAssistant.skills.v1: not a list of skills", true},
            "Cannot use the file settings.json",
            "Something in /h/.config/KestreliaHost/settings.json could not be recognised.\n"
            "The original content was kept in "
            "/h/.config/KestreliaHost/inputAssistant.skills.v1.corrupt-20261218T103149Z; the rest of the "
            "file is used as usual.\n"
            "Reason: inputAssistant.skills.v1: not a list of skills"},
        TextCase{"EnglishLeftTooLarge",
                 "en",
                 {"/h/.config/KestreliaHost/settings.json", Kind::tooLarge, {}, "larger than 16777216 bytes"},
                 "Cannot use the file settings.json",
                 "/h/.config/KestreliaHost/settings.json is too large to read.\n"
                 "It was left untouched; nothing is saved to it until it can be read.\n"
                 "Reason: larger than 16777216 bytes"},
        TextCase{"EnglishUnlockable",
                 "en",
                 {"/h/.local/share/KestreliaHost/instance.lock",
                  Kind::unlockable,
                  {},
                  "lock: No locks available; make owner file: Read-only file system"},
                 "Cannot use the file instance.lock",
                 "/h/.local/share/KestreliaHost/instance.lock cannot be locked.\n"
                 "This run is unprotected: if the application is started again, two instances may write the "
                 "same files at the same time.\n"
                 "Reason: lock: No locks available; make owner file: Read-only file system"},
        TextCase{"TraditionalChineseUnreadable",
                 "zh-Hant",
                 {"/h/.claude/settings.json", Kind::unreadable, {}, "open: Permission denied"},
                 "無法使用檔案 settings.json",
                 "/h/.claude/settings.json 無法讀取。\n"
                 "它保持原樣；在能夠讀取之前，不會儲存任何內容到這個檔案。\n"
                 "原因：open: Permission denied"},
        TextCase{"TraditionalChineseMovedAside",
                 "zh-Hant",
                 {"/h/usage-history.json", Kind::tooLarge, "/h/usage-history.json.too-large-20261218T103149Z",
                  "larger than 4194304 bytes"},
                 "無法使用檔案 usage-history.json",
                 "/h/usage-history.json 過大，無法讀取。\n"
                 "它已被移到 /h/usage-history.json.too-large-20261218T103149Z，不會被覆蓋。\n"
                 "原因：larger than 4194304 bytes"},
        TextCase{"SimplifiedChinese",
                 "zh-Hans",
                 {"/h/history.json", Kind::undecodable, {}, "not valid JSON"},
                 "无法使用文件 history.json",
                 "/h/history.json 的内容无法识别。\n"
                 "它保持原样；在能够读取之前，不会保存任何内容到这个文件。\n"
                 "原因：not valid JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

// Records the thread each notification is posted on.
class ThreadNotifier final : public Notifier {
public:
    // Both lists grow by one in each post, so the same index in each belongs to the same notice.
    // They have no lock, as posts are expected on the main thread, where the test reads them.
    std::vector<UserNotification> posted;
    std::vector<QThread*> threads;
    QCoro::Task<bool> requestAuthorization() override { co_return true; }
    void post(const UserNotification& n) override {
        posted.push_back(n);
        threads.push_back(QThread::currentThread());
    }
};

TEST_F(FileProblemNoticesTest, EarlierProblemsAndThoseOfOtherThreadsArePostedOnTheMainThreadOnce) {
    settings.set("appLanguageOverride", "en");
    // Stays outside the inner block because its text is compared again after delivery.
    const OwnedFileProblem early{"/h/history.json", Kind::undecodable, "/h/history.json.corrupt-1", "bad"};
    OwnedFileProblems::report(early);  // a store loaded before the notifier existed
    ThreadNotifier notifier;
    {
        // The notices refer to the notifier, which is declared outside this block and so outlives
        // them; the closing brace is what ends their life in this test.
        FileProblemNotices notices(notifier);
        EXPECT_TRUE(notifier.posted.empty());  // queued, never posted inside the report
        // Reports from a thread that is not the main one, so a post made directly inside the
        // report would show up in the recorded threads.
        std::thread worker([] {
            const OwnedFileProblem fromWorker{"/h/pricing-cache.json", Kind::unreadable, {}, "denied"};
            OwnedFileProblems::report(fromWorker);
            OwnedFileProblems::report(fromWorker);  // met again: told once
        });
        // After the join both reports have been made, so what remains is delivery by the main
        // thread's event loop.
        worker.join();
        // Three reports make two posts: the early one and a single one for the worker's pair. The
        // assertion also guards the indexes used next. A repeat arriving after the wait would
        // still be caught by the final count.
        ASSERT_TRUE(test::waitUntil([&] { return notifier.posted.size() == 2; }));
        // The early problem comes first although the notifier did not exist when it was reported.
        EXPECT_EQ(notifier.posted[0].body, FileProblemNotices::noticeFor(early).body);
        EXPECT_EQ(notifier.posted[1].title, "Cannot use the file pricing-cache.json");
        for (QThread* t : notifier.threads)
            EXPECT_EQ(t, QCoreApplication::instance()->thread());
        // Reported just before the notices go: the queued notice is dropped with them.
        OwnedFileProblems::report({"/h/late.json", Kind::unreadable, {}, "denied"});
    }
    // Runs the events still waiting, so a notice for late.json that had outlived its owner would
    // be posted here and counted.
    QCoreApplication::processEvents();
    // With no notices alive, a report must still be harmless to make, and it reaches no notifier.
    OwnedFileProblems::report({"/h/later.json", Kind::unreadable, {}, "denied"});
    QCoreApplication::processEvents();
    // Still the two from before: neither late.json nor later.json was posted.
    EXPECT_EQ(notifier.posted.size(), 2u);
}

}  // namespace
}  // namespace kh
