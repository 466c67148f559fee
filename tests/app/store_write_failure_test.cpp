// Writes of the application's stores that the disk refuses: a full file system (a small tmpfs), a
// read-only remount of it, and a folder that became a plain file. Each store keeps the change,
// tells the user once which file could not be written and why, writes it again once the disk
// takes it (on its timer, and at the quit), and the file then holds the last value.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/file_problem_notices.h"
#include "assist/prompt_template_store.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/owned_file.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "platform/fake/fake_notifier.h"
#include "scenes/scene_mode_store.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "voice/history/recognition_history_manager.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One store as the test drives it: made over a file in `folder`, changed to hold a text, flushed
// (the quit), and whether its last write failed.
struct StoreUnderTest {
    virtual ~StoreUnderTest() = default;
    virtual fs::path file() const = 0;
    virtual void change(const std::string& text) = 0;
    virtual void flush() = 0;
    // The test sets 50ms to see the timer retry within its waits, and later 1h to keep the timer
    // out of the way while another path does the write.
    virtual void retryEvery(std::chrono::milliseconds interval) = 0;
    // What the store's own view says about its last write (stores without a view: nothing).
    virtual std::optional<std::string> shownError() const { return std::nullopt; }
    // Told apart from shownError() because nullopt there means either "no view" or "no error". The
    // test asks this first before it demands an error.
    virtual bool hasView() const { return false; }
};

// The store under test is a second SettingsStore with a file of its own; the fixture's `settings`,
// made with an empty path, carries the language override.
struct SettingsUnderTest final : StoreUnderTest {
    explicit SettingsUnderTest(const fs::path& folder) : store(folder / "settings.json") {}
    fs::path file() const override { return store.file(); }
    void change(const std::string& text) override { store.set("lastWindowFrame", text); }
    void flush() override { store.flush(); }
    void retryEvery(std::chrono::milliseconds interval) override { store.setRetryInterval(interval); }
    SettingsStore store;
};

// Each change adds one more record, so earlier texts may stand in the file beside the last one.
// The settings are borrowed and must outlive this object; the fixture's member does.
struct HistoryUnderTest final : StoreUnderTest {
    HistoryUnderTest(const fs::path& folder, SettingsStore& settings)
        : history(folder / "history.json", folder / "audio", settings) {}
    fs::path file() const override { return history.fileURL(); }
    void change(const std::string& text) override {
        // A record starts without its text; the second call finds it by id and completes it with
        // the text the test later searches for.
        const RecognitionRecord r = history.addPendingRecord(RecognitionSource::microphone, std::nullopt);
        history.updateWithASRResult(r.id, text, ProcessingPhase::completed, "local");
    }
    void flush() override { history.flush(); }
    void retryEvery(std::chrono::milliseconds interval) override { history.setRetryInterval(interval); }
    RecognitionHistoryManager history;
};

struct ScenesUnderTest final : StoreUnderTest {
    ScenesUnderTest(const fs::path& folder, SettingsStore& settings)
        : scenes(settings, folder / "scene-modes.json") {
        // Asks for anything the construction left to write while the disk still takes it, so that
        // it can't mix with the failures provoked later.
        scenes.flush();
    }
    fs::path file() const override { return scenes.fileURL(); }
    void change(const std::string& text) override {
        // Edits a copy of the second mode and hands it back through update(). at() throws if the
        // store starts with fewer than two modes. With the two Chinese copies cleared, the text
        // stands in the English title.
        SceneModeDefinition mode = scenes.modes().at(1);
        mode.copy.english.title = text;
        mode.copy.simplifiedChinese.reset();
        mode.copy.traditionalChinese.reset();
        scenes.update(mode);
        // The change asks for its write at once, so two refused changes make two separate
        // requests, not one merged at the test's own flush().
        scenes.flush();
    }
    void flush() override { scenes.flush(); }
    void retryEvery(std::chrono::milliseconds interval) override { scenes.setRetryInterval(interval); }
    std::optional<std::string> shownError() const override { return scenes.lastError(); }
    bool hasView() const override { return true; }
    SceneModeStore scenes;
};

struct TemplatesUnderTest final : StoreUnderTest {
    TemplatesUnderTest(const fs::path& folder, SettingsStore& settings)
        : templates(settings, folder / "templates.json") {}
    fs::path file() const override { return templates.file(); }
    void change(const std::string& text) override {
        PromptTemplateDefinition t = PromptTemplateStore::makeNewTemplate();
        // All three title fields get the same text, so the search of the file doesn't depend on
        // which of them is looked at.
        t.title = {text, text, text};
        templates.update(t);
    }
    void flush() override { templates.flush(); }
    void retryEvery(std::chrono::milliseconds interval) override { templates.setRetryInterval(interval); }
    std::optional<std::string> shownError() const override { return templates.lastError(); }
    bool hasView() const override { return true; }
    PromptTemplateStore templates;
};

enum class StoreKind { settings, history, scenes, templates };
enum class Failure { fullDisk, readOnlyRemount, folderIsAFile };

// `name` is a borrowed pointer: the characters must live until the last test has run, which the
// static vector in cases() sees to.
struct WriteFailureCase {
    const char* name;
    StoreKind store;
    Failure failure;
};

// A disk the test can break and mend.
class BreakableFolder {
public:
    // If the mount fails, folder_ stays empty and skipReason() is set, so a caller must check the
    // reason before using folder(). The plain-file failure needs no mount and so runs without
    // mount rights.
    BreakableFolder(const fs::path& root, Failure failure) : failure_(failure), mount_(root / "disk") {
        fs::create_directories(mount_);
        if (failure != Failure::folderIsAFile) {
            if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0) {
                skipReason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
                return;
            }
            mounted_ = true;
        }
        // The store gets a subfolder, so that the filler and the folder moved away lie beside its
        // files, on the same file system, and not among them.
        folder_ = mount_ / "store";
        fs::create_directories(folder_);
    }
    ~BreakableFolder() {
        // MNT_DETACH takes the mount out of the tree even if something on it is still open, where
        // a plain unmount would fail with EBUSY.
        if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
    }
    const std::string& skipReason() const { return skipReason_; }
    const fs::path& folder() const { return folder_; }

    // Returns void because the ASSERT macros need it; a failed one leaves this function, not the
    // calling test.
    void breakIt() {
        switch (failure_) {
            case Failure::fullDisk: {
                std::ofstream filler(mount_ / "filler", std::ios::binary);
                const std::string block(64 << 10, 'x');
                // 64 blocks of 64 KiB are 4 MiB, twice the 2 MiB tmpfs, so a failed write ends the
                // loop before the count does. The flush hands each block to the file system, so
                // the error shows in the stream at the next check.
                for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i)
                    filler.flush();
                break;
            }
            case Failure::readOnlyRemount:
                // A remount changes the flags of the live mount and leaves its files readable. The
                // kernel refuses to go read-only with EBUSY while a file there is open for
                // writing.
                ASSERT_EQ(::mount("tmpfs", mount_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=2m"), 0)
                    << std::strerror(errno);
                break;
            case Failure::folderIsAFile:
                // The folder keeps its contents under another name for mend(). With a plain file
                // in its place, every path below it fails with ENOTDIR.
                fs::rename(folder_, mount_ / "store.away");
                std::ofstream(folder_) << "not a folder";
                break;
        }
    }
    void mend() {
        switch (failure_) {
            case Failure::fullDisk:
                fs::remove(mount_ / "filler");
                break;
            case Failure::readOnlyRemount:
                // The flags are given anew, so leaving out MS_RDONLY makes the mount writable
                // again, with its files as they were.
                ASSERT_EQ(::mount("tmpfs", mount_.c_str(), "tmpfs", MS_REMOUNT, "size=2m"), 0)
                    << std::strerror(errno);
                break;
            case Failure::folderIsAFile:
                // The plain file has to go first: a directory can't be renamed onto a file.
                fs::remove(folder_);
                fs::rename(mount_ / "store.away", folder_);
                break;
        }
    }

private:
    Failure failure_;
    fs::path mount_;
    fs::path folder_;
    bool mounted_ = false;
    std::string skipReason_;
};

class StoreWriteFailure : public ::testing::TestWithParam<WriteFailureCase> {
protected:
    void SetUp() override {
        SettingsStore::setStandard(&settings);
        // Fixes the system language, so the host's locale plays no part; the override to English
        // below then gives the titles that writeNotices() matches.
        AppL10n::setSystemLanguagesForTesting(std::vector<std::string>{"C"});
        settings.set("appLanguageOverride", std::string("en"));
        // The problems are shared by the whole process. They are cleared before the notices object
        // exists, so it starts without those of an earlier test.
        OwnedFileProblems::clearForTesting();
        notices = std::make_unique<FileProblemNotices>(notifier);
    }
    void TearDown() override {
        // Goes first, while the notifier, the language and the standard settings it may use are
        // still in place.
        notices.reset();
        OwnedFileProblems::clearForTesting();
        AppL10n::setSystemLanguagesForTesting(std::nullopt);
        SettingsStore::setStandard(nullptr);
    }
    std::unique_ptr<StoreUnderTest> make(const fs::path& folder) {
        switch (GetParam().store) {
            case StoreKind::settings:
                return std::make_unique<SettingsUnderTest>(folder);
            case StoreKind::history:
                return std::make_unique<HistoryUnderTest>(folder, settings);
            case StoreKind::scenes:
                return std::make_unique<ScenesUnderTest>(folder, settings);
            case StoreKind::templates:
                return std::make_unique<TemplatesUnderTest>(folder, settings);
        }
        return nullptr;
    }
    // The notices about files that could not be written, as posted on the main thread.
    std::vector<UserNotification> writeNotices() {
        // Delivers what is queued for the main thread. The waits call this function in their
        // conditions, so each poll also moves the notices along.
        QCoreApplication::processEvents();
        std::vector<UserNotification> out;
        for (const auto& n : notifier.posted)
            if (n.title.starts_with("Cannot save")) out.push_back(n);
        return out;
    }
    // A plain search of the raw bytes, which works for each store's format because the test texts
    // are ASCII words with hyphens that need no escaping. A file that can't be read counts as not
    // holding the text.
    static bool holds(const fs::path& file, const std::string& text) {
        const auto bytes = readWholeFile(file);
        return bytes && bytes->find(text) != std::string::npos;
    }

    // Members go in reverse order, so the notices would be destroyed before the notifier they
    // refer to, even without TearDown().
    SettingsStore settings{fs::path{}};
    FakeNotifier notifier;
    std::unique_ptr<FileProblemNotices> notices;
    test::TempDir dir;
};

TEST_P(StoreWriteFailure, KeepsTheChangeTellsOnceAndWritesItWhenTheDiskTakesItAgain) {
    // Declared before the store, so the store is destroyed while its disk is still mounted.
    BreakableFolder disk(dir.path(), GetParam().failure);
    if (!disk.skipReason().empty()) GTEST_SKIP() << disk.skipReason();
    auto store = make(disk.folder());
    const fs::path file = store->file();
    store->retryEvery(50ms);
    store->change("before-failure");
    store->flush();
    // Shows that the write path works on the intact disk, so a text missing later is down to the
    // failure.
    ASSERT_TRUE(holds(file, "before-failure"));

    // Two changes the disk refuses: both kept, the user told once, naming the file and why.
    disk.breakIt();
    store->change("first-refused");
    store->change("second-refused");
    store->flush();
    ASSERT_TRUE(test::waitUntil([&] { return !writeNotices().empty(); }, 10s)) << "no notice";
    // 200ms covers about four of the 50ms retry intervals.
    test::spin(200ms);  // the timer's attempts fail too, without another notice
    const auto told = writeNotices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].title, "Cannot save the file " + file.filename().string());
    EXPECT_NE(told[0].body.find(file.string() + " cannot be written."), std::string::npos) << told[0].body;
    EXPECT_NE(told[0].body.find("Reason: "), std::string::npos) << told[0].body;
    EXPECT_FALSE(holds(file, "second-refused"));
    if (store->hasView()) {
        EXPECT_TRUE(store->shownError()) << "the store's view says the change is not saved";
    }

    // The disk takes writes again: the timer writes the last change without a new one.
    disk.mend();
    // No change() or flush() comes between mend() and this wait, so the retry has to come from the
    // store itself.
    EXPECT_TRUE(test::waitUntil([&] { return holds(file, "second-refused"); }, 10s))
        << readWholeFile(file).value_or("<missing>");
    // Stores without a view pass at the first poll. The message is evaluated only if the wait
    // fails, so nullopt isn't dereferenced on success.
    EXPECT_TRUE(test::waitUntil([&] { return !store->shownError(); }, 10s)) << *store->shownError();

    // Refused again, mended just before the quit: the quit's flush writes it.
    disk.breakIt();
    store->retryEvery(1h);
    store->change("refused-until-quit");
    // The notifier keeps all that was posted, so 2 is the earlier notice plus the new one. The
    // wait also makes sure that the write was refused before the disk is mended.
    ASSERT_TRUE(test::waitUntil([&] { return writeNotices().size() == 2; }, 10s))
        << "a new failure after a successful write is told again";
    disk.mend();
    // With the timer an hour away and no flush() called, destroying the store has to do the write.
    // `file` is a copy of the path and outlives it.
    store.reset();
    EXPECT_TRUE(holds(file, "refused-until-quit")) << readWholeFile(file).value_or("<missing>");
}

std::vector<WriteFailureCase> cases() {
    std::vector<WriteFailureCase> out;
    const std::pair<StoreKind, const char*> stores[] = {{StoreKind::settings, "Settings"},
                                                        {StoreKind::history, "History"},
                                                        {StoreKind::scenes, "SceneModes"},
                                                        {StoreKind::templates, "Templates"}};
    const std::pair<Failure, const char*> failures[] = {{Failure::fullDisk, "FullDisk"},
                                                        {Failure::readOnlyRemount, "ReadOnlyRemount"},
                                                        {Failure::folderIsAFile, "FolderIsAFile"}};
    static std::vector<std::string> names;
    // Each case points into these strings, so the vector must not reallocate: moving a short
    // string moves its characters too. 4 stores by 3 failures give 12; a fifth store needs 15. A
    // second call would append beyond the reserve, as `names` is static.
    names.reserve(12);
    for (const auto& [store, storeName] : stores)
        for (const auto& [failure, failureName] : failures) {
            names.push_back(std::string(storeName) + failureName);
            out.push_back({names.back().c_str(), store, failure});
        }
    return out;
}

// The case name ends the test's name, as in HistoryFullDisk; gtest wants these unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, StoreWriteFailure, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that stops answering (a frozen ext4 on a loop device): dictations added to the history and
// lines logged meanwhile return at once, and reach the disk once it answers again.
TEST(HungDisk, HoldsUpNeitherTheHistoryNorTheLog) {
    test::TempDir dir;
    const fs::path image = dir.path() / "disk.img", mountPoint = dir.path() / "disk";
    fs::create_directories(mountPoint);
    std::ofstream(image).close();
    // Grows the empty file to 16 MiB without writing data. The -F below lets mkfs work on a
    // regular file instead of a block device.
    fs::resize_file(image, 16u << 20);
    const std::string mkfs = "mkfs.ext4 -q -F '" + image.string() + "' >/dev/null 2>&1";
    if (std::system(mkfs.c_str()) != 0) GTEST_SKIP() << "no mkfs.ext4";
    const std::string mountCommand =
        "mount -o loop '" + image.string() + "' '" + mountPoint.string() + "' 2>/dev/null";
    if (std::system(mountCommand.c_str()) != 0) GTEST_SKIP() << "cannot mount a loop device here";
    // Declared before the settings and the history, so it unmounts after they are destroyed, on
    // each way out including a failed ASSERT.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    // The freeze and the thaw act on the file system behind this descriptor, opened beforehand so
    // that the thaw needs no path lookup.
    const int disk = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(disk, 0);

    SettingsStore settings{fs::path{}};
    DebugLog::overridePathForTesting(mountPoint / "kestrelia.log");
    // Made before the freeze, so that its construction can't be what waits for the disk.
    auto history = std::make_unique<RecognitionHistoryManager>(mountPoint / "history.json",
                                                               mountPoint / "audio", settings);
    // FIFREEZE blocks writers to the file system until FITHAW; it needs administrator rights,
    // hence the skip.
    if (::ioctl(disk, FIFREEZE, 0) != 0) {
        ::close(disk);
        DebugLog::overridePathForTesting({});
        GTEST_SKIP() << "cannot freeze the file system: " << std::strerror(errno);
    }
    // The disk answers again after a while, whatever the calls below do.
    std::atomic<bool> thawed{false};
    // A separate thread, because the main one could not thaw the disk if a call below got stuck on
    // it.
    std::thread thaw([&] {
        std::this_thread::sleep_for(6s);
        // Set before the thaw: a call held up by the frozen disk returns only after the ioctl, and
        // so finds the flag true at the check below.
        thawed = true;
        ::ioctl(disk, FITHAW, 0);
    });
    for (const char* text : {"first while frozen", "second while frozen", "third while frozen"}) {
        const RecognitionRecord r = history->addPendingRecord(RecognitionSource::microphone, std::nullopt);
        history->updateWithASRResult(r.id, text, ProcessingPhase::completed, "local");
        debugLog(std::string("[Test] ") + text);
    }
    // Holds if all three rounds finished within the 6 seconds of the freeze.
    EXPECT_FALSE(thawed) << "the calls waited for the frozen disk";
    // The thread uses `disk`, so it must end before the descriptor is closed.
    thaw.join();
    ::close(disk);
    history->flush();
    EXPECT_NE(readWholeFile(mountPoint / "history.json").value_or("").find("third while frozen"),
              std::string::npos);
    history.reset();
    ASSERT_TRUE(DebugLog::flush());
    const std::string log = readWholeFile(mountPoint / "kestrelia.log").value_or("");
    const auto first = log.find("[Test] first while frozen"), third = log.find("[Test] third while frozen");
    // Both lines must be found before their order means anything: npos is the largest value, so a
    // missing third line would still pass the comparison.
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(third, std::string::npos) << log;
    EXPECT_LT(first, third) << "the lines keep their order";
    // Moves the log off this disk before the mount goes; the skip after a failed freeze does the
    // same.
    DebugLog::overridePathForTesting({});
}

}  // namespace
}  // namespace kh
