// The settings pages' view models over the real stores or fakes: the shortcuts page's switch,
// label and warnings; the voice page's engine choice (taken one turn later), the boost row over a
// real store after learning and clearing, the proofreading warning and the hotword counter; the
// laboratory switches' gate and the flag byte pushed; the permission rows flipping on a refresh
// with a slow probe off the main thread; the product updates page over a fake manager.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>

#include <utility>

#include <QCoro/QCoroTask>

#include "base/clock.h"
#include "base/ids_time.h"
#include "base/settings.h"
#include "device/device_action.h"
#include "l10n/app_l10n.h"
#include "platform/fake/fake_permission_probe.h"
#include "recognition_boost/recognition_boost_store.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/kit/theme.h"
#include "ui/settings_pages/laboratory_page_model.h"
#include "ui/settings_pages/permissions_page_model.h"
#include "ui/settings_pages/product_updates_page_model.h"
#include "ui/settings_pages/shortcuts_page_model.h"
#include "ui/settings_pages/voice_page_model.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// Drives the settings pages' view models directly, without their QML, through source structs whose
// lambdas read and write a test's local variables. A test changes a local or a stored setting,
// then asks the model again and compares the answer. The fixture makes its own SettingsStore the
// standard one and sets the language to zh-Hans, since the expected texts are mostly Chinese. Work
// that ends later (the boost summary, the engine choice, a permission refresh) is awaited with
// waitUntil, while checks placed straight after a call show what must already hold before the
// event loop runs again.
class PageTest : public ::testing::Test {
protected:
    PageTest() {
        // The member is declared further down but is fully built before this body runs, so its
        // address is valid here.
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
    }
    // The body runs before the members are destroyed, so the standard pointer is cleared while the
    // store still exists.
    ~PageTest() override { SettingsStore::setStandard(nullptr); }
    SettingsStore settings{std::filesystem::path{}};
};

// --- shortcuts

struct HotkeyFake {
    bool enabled = true;
    // The label depends on this code: 18 gives "1", 49 gives "Space", and 36, which has no name in
    // the table, gives "Key(36)".
    std::int64_t code = 18;
    bool active = true;
    bool microphone = true;
    // The struct is filled by position: switch read, switch write, key code, grab active,
    // microphone present. Several entries have the same type, so two swapped lambdas would still
    // compile. They capture this, so the fake has to outlive the model; the test declares it first
    // for that reason.
    ShortcutsPageSources sources() {
        return {[this] { return enabled; }, [this](bool on) { enabled = on; }, [this] { return code; },
                [this] { return active; }, [this] { return microphone; }};
    }
};

TEST_F(PageTest, ShortcutsShowTheKeyAndBothWarnings) {
    HotkeyFake fake;
    ShortcutsPageModel page(fake.sources());
    EXPECT_TRUE(page.hotkeyEnabled());
    EXPECT_EQ(page.keyLabel(), QStringLiteral("⌥1"));
    EXPECT_EQ(page.keySpoken(), QStringLiteral("Left Alt 1"));
    // Asks the model afresh at every call and compares both warnings together, so a change that
    // flips the wrong one is caught as well.
    const auto warnings = [&page] {
        return std::pair{page.showAccessibilityWarning(), page.showMicrophoneWarning()};
    };
    EXPECT_EQ(warnings(), std::pair(false, false));

    // Nothing tells the page about the new code; the label must come from the source at the moment
    // it is asked for.
    fake.code = 49;
    EXPECT_EQ(page.keyLabel(), QStringLiteral("⌥Space"));
    fake.code = 36;
    EXPECT_EQ(page.keyLabel(), QStringLiteral("⌥Key(36)"));

    // Switched off with the grab working: no warning; the grab missing warns either way.
    page.setHotkeyEnabled(false);
    // The switch has to reach the source through the second lambda, not just change inside the
    // model.
    EXPECT_FALSE(fake.enabled);
    EXPECT_EQ(warnings(), std::pair(false, false));
    // The hotkey is still switched off here, so this shows that a missing grab warns whatever the
    // switch says.
    fake.active = false;
    EXPECT_EQ(warnings(), std::pair(true, false));

    // The microphone answer is taken when the page is shown, not while drawing.
    fake.microphone = false;
    // The page still holds the earlier answer, taken while the microphone was present; pageShown()
    // replaces it.
    EXPECT_FALSE(page.showMicrophoneWarning());
    page.pageShown();
    EXPECT_EQ(warnings(), std::pair(true, true));
    EXPECT_EQ(page.microphoneWarning(), QStringLiteral("未检测到麦克风，语音输入功能无法使用"));
}

// --- voice

class VoiceTest : public PageTest {
protected:
    // The store is built from dir, clock and the base class's settings. dir and clock are declared
    // before it, so they exist when it is built and are destroyed after it.
    VoiceTest() : store(dir.path() / "recognition-boost.json", &clock, &settings) {}

    std::unique_ptr<VoicePageModel> page(std::function<void(ASREngine)> setEngine = {}) {
        VoicePageSources s;
        s.settings = &settings;
        s.boost = &store;
        s.setEngine = std::move(setEngine);
        s.openGeneral = [this] { ++generalOpened; };
        auto model = std::make_unique<VoicePageModel>(s, nullptr, nullptr);
        EXPECT_TRUE(test::waitUntil([&] { return reads(*model) > 0; }));
        return model;
    }
    int reads(VoicePageModel& model) {
        if (!spies.count(&model)) {
            spies[&model] = 0;
            QObject::connect(&model, &VoicePageModel::boostSummaryRead, [this, m = &model] { ++spies[m]; });
        }
        return spies[&model] + (model.showClearBoost() ? 1 : 0) + 1;  // the first read may precede the spy
    }
    // Teaches the store one word: the reading 克劳德扣的 stands for "Claude Code", the revision holds
    // an entry with that same reading, and the merge is given the corrected text. The result
    // counts as one active word, which the boost row's test relies on.
    void learnActiveWord() {
        RecognitionBoostExtraction e;
        e.hotwords = {"Claude Code"};
        e.readings = {{"克劳德扣的", "Claude Code"}};
        // One time value serves both the entry and the revision, so the two cannot disagree.
        const WallTime now = clock.now();
        RecognitionBoostPendingRevision revision{makeUuid(), {{makeUuid(), "克劳德扣的", now}}, now};
        store.merge(e, revision, "Claude Code");
    }

    test::TempDir dir;
    kh::FakeClock clock;
    RecognitionBoostStore store;
    std::map<VoicePageModel*, int> spies;
    int generalOpened = 0;
};

TEST_F(VoiceTest, TheBoostRowFollowsLearningAndClearing) {
    auto model = page();
    const QString base = QStringLiteral("从你发送前的修改中学习常用专名和术语。");
    EXPECT_FALSE(model->showClearBoost());
    EXPECT_EQ(model->boostDescription(), base);

    int reads = 0;
    // Connected after the page is made and before the word is learned, so the count leaves out
    // signals sent earlier.
    QObject::connect(model.get(), &VoicePageModel::boostSummaryRead, [&] { ++reads; });
    learnActiveWord();  // the store announces its save; the row reads again by itself
    // Waits for a signal and for the button together: a read begun before the save could signal
    // without knowing the new word.
    ASSERT_TRUE(test::waitUntil([&] { return reads > 0 && model->showClearBoost(); }));
    EXPECT_EQ(model->activeBoostCount(), 1);
    // The suffix follows the base sentence directly and carries the number of active words, here
    // 1.
    EXPECT_EQ(model->boostDescription(), base + QStringLiteral("已学到 1 个热词"));

    // Switched off, the count goes; back on, it returns without a new read.
    model->setBoostOn(false);
    // Checked with no waiting, so the description must be put together from the switch and the
    // count already held.
    EXPECT_EQ(model->boostDescription(), base);
    model->setBoostOn(true);
    EXPECT_EQ(model->boostDescription(), base + QStringLiteral("已学到 1 个热词"));

    // "取消" keeps everything; "清空" removes the file and the suffix.
    model->requestClearBoost();
    EXPECT_TRUE(model->confirmingClear());
    model->answerClearBoost(false);
    EXPECT_FALSE(model->confirmingClear());
    // Gives the event loop time to run a removal, had one been started by mistake; without the
    // pause the file check could pass too early.
    test::spin(50ms);
    EXPECT_TRUE(std::filesystem::exists(store.fileURL()));
    EXPECT_TRUE(model->showClearBoost());

    model->requestClearBoost();
    model->answerClearBoost(true);
    // The clearing ends later, so the file and the text are checked after the button has gone.
    ASSERT_TRUE(test::waitUntil([&] { return !model->showClearBoost(); }));
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
    EXPECT_EQ(model->boostDescription(), base);
}

TEST_F(VoiceTest, TheEngineIsTakenOneTurnAfterTheChoiceAndJunkReadsAsLocal) {
    // A stored name that is neither "local" nor "doubao"; the model reports it as "local" and so
    // shows no cloud section.
    settings.set("asrEngine", std::string("sensevoice"));
    std::vector<ASREngine> applied;
    // Records the choice and then stores it, both in one callback, so a test that has seen the
    // record can go on to check what depends on the setting.
    auto model = page([&](ASREngine e) {
        applied.push_back(e);
        settings.set("asrEngine", std::string(e == ASREngine::doubao ? "doubao" : "local"));
    });
    EXPECT_EQ(model->engine(), QStringLiteral("local"));
    EXPECT_FALSE(model->showCloud());
    // Reading an unknown engine must leave the stored text alone; a getter that tidied it up would
    // lose the value.
    EXPECT_EQ(settings.stringValue("asrEngine"), "sensevoice");  // nothing rewritten
    settings.set("asrEngine", std::string("whatever"));
    EXPECT_EQ(model->engine(), QStringLiteral("local"));

    model->chooseEngine(QStringLiteral("doubao"));
    EXPECT_TRUE(applied.empty());  // not inside the click
    ASSERT_TRUE(test::waitUntil([&] { return !applied.empty(); }));
    // Comparing the whole list also proves that one choice leads to exactly one call.
    EXPECT_EQ(applied, std::vector<ASREngine>{ASREngine::doubao});
    EXPECT_TRUE(model->showCloud());
}

TEST_F(VoiceTest, TheProofreadingWarningNeedsKeyBaseAndModel) {
    auto model = page();
    model->openGeneral();
    EXPECT_EQ(generalOpened, 1);
    // Base address and model are filled in first, so the key is the one missing part when
    // proofreading is switched on.
    settings.set("deepseekBaseURL", std::string("https://api.deepseek.com"));
    settings.set("deepseekModel", std::string("deepseek-chat"));
    EXPECT_FALSE(model->showProofWarning());  // proofreading off
    model->setProofOn(true);
    EXPECT_TRUE(model->showProofWarning());  // no key in the general page's field
    // A key of nothing but white space counts as no key.
    model->setFastLLMKey("   \n");
    EXPECT_TRUE(model->showProofWarning());
    model->setFastLLMKey("sk-1");
    EXPECT_FALSE(model->showProofWarning());
    // Two spaces count as no model, so the warning returns although the key is still there.
    settings.set("deepseekModel", std::string("  "));
    EXPECT_TRUE(model->showProofWarning());
    // The model is still blank here; switching proofreading off is enough to end the warning.
    model->setProofOn(false);
    EXPECT_FALSE(model->showProofWarning());
}

TEST_F(VoiceTest, TheHotwordCounterFollowsTheText) {
    auto model = page();
    EXPECT_EQ(model->hotwordCounter(), QStringLiteral("0/20"));
    // Holds term0 to term29, one to a line: ten more than the counter's limit of 20.
    QString thirty;
    for (int i = 0; i < 30; ++i)
        thirty += QStringLiteral("term%1\n").arg(i);
    model->setHotwords(thirty);
    EXPECT_EQ(model->hotwordCounter(), QStringLiteral("20/20"));
    // The limit applies to the count alone: all 30 lines stay in the setting, so no typed text is
    // lost.
    EXPECT_EQ(settings.stringValue("customHotwords"), thirty.toStdString());  // stored as typed
    // The ASCII comma and the full-width one both separate, which gives 你好, 世界 and 测试.
    model->setHotwords(QStringLiteral("你好,世界，测试"));
    EXPECT_EQ(model->hotwordCounter(), QStringLiteral("3/20"));
    settings.set("customHotwords", std::string("Claude\nclaude"));  // written elsewhere
    // The setting was written past the model, so the counter must follow the store. The two
    // spellings differ only in case and count once.
    EXPECT_EQ(model->hotwordCounter(), QStringLiteral("1/20"));
}

// --- laboratory

TEST_F(PageTest, LaboratorySwitchesNeedAStoredFastLLMAndPushTheFlags) {
    // Captured by reference, so flipping it later changes what the gate answers without building a
    // new page.
    bool configured = false;
    std::vector<std::uint8_t> pushed;
    LaboratoryPageSources s;
    s.settings = &settings;
    s.storedFastLLMConfigured = [&]() -> QCoro::Task<bool> { co_return configured; };
    // Reads both switches back from the store at the moment of the push. A push made before the
    // setting was saved would carry the old flags and fail the comparison below.
    s.pushConfig = [&] {
        pushed.push_back(LaboratoryFeatureSettings::protocolFlags(
            settings.boolValue(std::string(LaboratoryFeatureSettings::kPromptRecommendationsKey)),
            settings.boolValue(std::string(LaboratoryFeatureSettings::kInputAssistantKey))));
    };
    LaboratoryPageModel page(s);
    QStringList refused;
    QObject::connect(&page, &LaboratoryPageModel::fastLLMMissing, [&](const QString& f) { refused << f; });

    // waitFor runs the event loop until the task has ended, so the outcome can be checked on the
    // next line.
    QCoro::waitFor(page.setFeature(LaboratoryLLMFeature::promptRecommendations, true));
    EXPECT_EQ(refused, QStringList{QStringLiteral("promptRecommendations")});
    EXPECT_FALSE(page.promptOn());
    EXPECT_EQ(page.missingFeature(), LaboratoryLLMFeature::promptRecommendations);
    EXPECT_EQ(page.alertMessage(), QStringLiteral("开启“Prompt 智能推荐”前，请先完成快速 LLM 配置。"));
    // A refused switch must not push anything, not even the unchanged flags.
    EXPECT_TRUE(pushed.empty());
    page.dismissFastLLMAlert();
    EXPECT_FALSE(page.missingFeature());

    configured = true;
    QCoro::waitFor(page.setFeature(LaboratoryLLMFeature::inputAssistant, true));
    QCoro::waitFor(page.setFeature(LaboratoryLLMFeature::promptRecommendations, true));
    // The assistant is bit 0x02 and the recommendations bit 0x01: the first push carries 0x02, the
    // second 0x02 + 0x01 = 0x03.
    EXPECT_EQ(pushed, (std::vector<std::uint8_t>{0x02, 0x03}));
    // Switching off needs no configuration.
    configured = false;
    QCoro::waitFor(page.setFeature(LaboratoryLLMFeature::promptRecommendations, false));
    // Taking the recommendations' bit out of 0x03 leaves the assistant's 0x02.
    EXPECT_EQ(pushed.back(), 0x02);
    EXPECT_FALSE(page.promptOn());
    EXPECT_TRUE(page.assistantOn());
}

// --- permissions

TEST_F(PageTest, PermissionRowsFlipOnRefreshWithoutHoldingTheMainThread) {
    FakePermissionProbe probe;
    bool keys = false;
    bool bluetooth = false;
    std::vector<std::vector<std::string>> ran;
    PermissionsPageSources s;
    s.probe = &probe;
    s.keyListening = [&] { return keys; };
    s.bluetoothOn = [&] { return bluetooth; };
    // Records the command instead of starting it, so no settings window opens during the test.
    s.run = [&](const std::vector<std::string>& argv) { ran.push_back(argv); };
    PermissionsPageModel page(s);
    // Watches the row model's signals and indexes for the whole test; in Fatal mode a breach of
    // the item model contract ends the program at once.
    QAbstractItemModelTester tester(page.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The row number is the PermissionKind value: accessibility 0, key listening 1, microphone 2,
    // notifications 3, bluetooth 4.
    ASSERT_EQ(page.rows()->rowCount(), 5);
    const auto status = [&](int row) {
        return page.rows()->data(page.rows()->index(row), PermissionRows::statusRole).toString();
    };
    EXPECT_EQ(status(3), QStringLiteral("未授权"));

    // A peer that takes its time: the refresh returns at once and the rows change later.
    probe.delayMs = 300;
    probe.trusted = true;
    probe.notifications = true;
    // Key listening has its own source and does not come from the probe, yet it must show up with
    // the same refresh.
    keys = true;
    QElapsedTimer timer;
    timer.start();
    page.refresh();
    // The probe needs 300 ms, so a refresh that waited for it could not return within 200 ms.
    EXPECT_LT(timer.elapsed(), 200);
    // The event loop has not run since the call, so the old answer must still stand.
    EXPECT_FALSE(page.granted(PermissionKind::accessibility));
    int refreshed = 0;
    // Connecting after refresh() loses nothing, because the result is delivered in a later turn of
    // the event loop.
    QObject::connect(&page, &PermissionsPageModel::refreshed, [&] { ++refreshed; });
    ASSERT_TRUE(test::waitUntil([&] { return refreshed == 1; }, 10s));
    EXPECT_TRUE(page.granted(PermissionKind::accessibility));
    EXPECT_TRUE(page.granted(PermissionKind::keyListening));
    // Microphone and Bluetooth were left off, which shows that the rows do not simply flip
    // together.
    EXPECT_FALSE(page.granted(PermissionKind::microphone));
    EXPECT_TRUE(page.granted(PermissionKind::notifications));
    EXPECT_FALSE(page.granted(PermissionKind::bluetooth));
    EXPECT_EQ(status(0), QStringLiteral("已授权"));

    // Becoming active again asks again.
    probe.delayMs = 0;
    // A permission can also be taken away; the second refresh has to turn a granted row back.
    probe.trusted = false;
    bluetooth = true;
    page.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return refreshed == 2; }));
    EXPECT_FALSE(page.granted(PermissionKind::accessibility));
    EXPECT_TRUE(page.granted(PermissionKind::bluetooth));

    page.openSettings(2);
    ASSERT_EQ(ran.size(), 1u);
    // Row 2 is the microphone, whose settings are on GNOME's sound panel.
    EXPECT_EQ(ran[0], (std::vector<std::string>{"gnome-control-center", "sound"}));
    probe.gnome = false;
    page.openSettings(4);
    EXPECT_EQ(ran.size(), 1u);  // no panel on another desktop: nothing happens
}

// Where the desktop bound no key to the portal's shortcut (KDE Plasma 5.27 with the key taken
// elsewhere, a shortcut not given one in the desktop's dialog), the permissions page says so and
// offers the toggle command with its copy button; once a key is bound, neither shows.
TEST_F(PageTest, PermissionsOfferTheToggleCommandWhileTheDesktopBoundNoKey) {
    FakePermissionProbe probe;
    bool active = false;
    std::vector<std::string> copied;
    PermissionsPageSources s;
    s.probe = &probe;
    // Describes a fixed session: KDE on Wayland with the shortcut going through the portal.
    // Together with hotkeyActive being false this means that no key is bound.
    s.inputCapabilities = []() -> std::optional<InputCapabilities> {
        return InputCapabilities{DisplaySession::wayland, HotkeyPath::portalShortcut,
                                 TypingPath::portalRemoteDesktop, "KDE"};
    };
    s.hotkeyActive = [&] { return active; };
    s.copyText = [&](const std::string& text) { copied.push_back(text); };
    PermissionsPageModel page(s);
    // Holds before any refresh() is asked for.
    EXPECT_TRUE(page.showToggleCommand());
    EXPECT_TRUE(page.todo().contains(
        QStringLiteral("桌面没有为快捷键绑定按键：请在桌面的快捷键设置中为它设定按键，或把命令 kestreliahost "
                       "--toggle-recording 绑定到一个快捷键")))
        << page.todo().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(page.toggleCommand(), QStringLiteral("kestreliahost --toggle-recording"));
    EXPECT_EQ(page.copyLabel(), QStringLiteral("复制命令"));
    page.copyToggleCommand();
    // The copied text must equal the command shown, with no line end or quotes added.
    EXPECT_EQ(copied, (std::vector<std::string>{"kestreliahost --toggle-recording"}));
    EXPECT_EQ(page.copyLabel(), QStringLiteral("已复制"));

    active = true;
    // The checks below follow with no waiting, so the command's disappearance and the label's
    // return to "复制命令" cannot depend on the probe's later answer.
    page.refresh();
    EXPECT_FALSE(page.showToggleCommand());
    EXPECT_EQ(page.copyLabel(), QStringLiteral("复制命令"));
    // Looks through all the remaining advice for the command itself, so a reworded sentence would
    // be found too.
    for (const QString& line : page.todo())
        EXPECT_FALSE(line.contains(QStringLiteral("toggle-recording"))) << line.toStdString();
}

// Bluetooth that cannot work: its row says why (no adapter, BlueZ not running, ...) instead of
// "not granted", in the interface language.
TEST_F(PageTest, TheBluetoothRowSaysWhyBluetoothDoesNotWork) {
    FakePermissionProbe probe;
    BluetoothProblem problem = BluetoothProblem::none;
    PermissionsPageSources s;
    s.probe = &probe;
    // Bluetooth stays off throughout; what changes from case to case is the reason.
    s.bluetoothOn = [] { return false; };
    s.bluetoothProblem = [&] { return problem; };
    PermissionsPageModel page(s);
    QAbstractItemModelTester tester(page.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const int row = static_cast<int>(PermissionKind::bluetooth);
    const auto status = [&] {
        return page.rows()
            ->data(page.rows()->index(row), PermissionRows::statusRole)
            .toString()
            .toStdString();
    };
    // The last two cases share one text: a missing authorisation and no known problem both read as
    // "not granted".
    const struct {
        BluetoothProblem problem;
        const char* zhHans;
        const char* en;
    } cases[] = {
        {BluetoothProblem::noAdapter, "无适配器", "No adapter"},
        {BluetoothProblem::serviceNotRunning, "BlueZ 未运行", "BlueZ not running"},
        {BluetoothProblem::unsupported, "不可用", "Unavailable"},
        {BluetoothProblem::poweredOff, "已关闭", "Off"},
        {BluetoothProblem::unauthorized, "未授权", "Not granted"},
        {BluetoothProblem::none, "未授权", "Not granted"},
    };
    int refreshed = 0;
    QObject::connect(&page, &PermissionsPageModel::refreshed, [&] { ++refreshed; });
    for (const auto& c : cases) {
        problem = c.problem;
        page.refresh();
        // The target count is worked out when the lambda is made, before the event loop runs, so
        // the wait ends with this case's refresh and not an earlier one.
        ASSERT_TRUE(test::waitUntil([&, want = refreshed + 1] { return refreshed == want; }));
        EXPECT_EQ(status(), c.zhHans);
        // Whatever the reason, the dot stays red; the reason is told by the text.
        EXPECT_EQ(page.rows()->data(page.rows()->index(row), PermissionRows::dotColorRole).value<QColor>(),
                  Theme::instance().red());
        // No refresh follows the language change, so the status has to be put into words when it
        // is read.
        settings.set("appLanguageOverride", std::string("en"));
        EXPECT_EQ(status(), c.en);
        // Back to Chinese, because the next case begins with the Chinese text.
        settings.set("appLanguageOverride", std::string("zh-Hans"));
    }
}

TEST(PermissionPanels, OnlyGnomeWithItsControlCentreHasPanels) {
    // The desktop name can be a list with colons; "GNOME" as one of its entries is enough.
    EXPECT_EQ(gnomeSettingsPanelCommand(PermissionKind::bluetooth, "ubuntu:GNOME", true),
              (std::vector<std::string>{"gnome-control-center", "bluetooth"}));
    EXPECT_EQ(gnomeSettingsPanelCommand(PermissionKind::notifications, "GNOME", true),
              (std::vector<std::string>{"gnome-control-center", "notifications"}));
    EXPECT_FALSE(gnomeSettingsPanelCommand(PermissionKind::microphone, "GNOME", false));
    EXPECT_FALSE(gnomeSettingsPanelCommand(PermissionKind::microphone, "KDE", true));
    // The name contains "GNOME" but is not that entry, so a plain substring search would wrongly
    // accept it.
    EXPECT_FALSE(gnomeSettingsPanelCommand(PermissionKind::microphone, "GNOME-Flashback-ish", true));
}

// --- product updates

TEST_F(PageTest, ProductUpdatesFollowTheManagerAndPressTheRightOperation) {
    // The page asks for the state through a reference to this variable, so an assignment below is
    // all it takes to move the manager on.
    AppUpdateState state = AppUpdateState::idle();
    std::vector<std::string> calls;
    ProductUpdatesSources s;
    s.state = [&] { return state; };
    s.checkForUpdates = [&](bool force) { calls.push_back(force ? "check(force)" : "check"); };
    s.downloadUpdate = [&] { calls.push_back("download"); };
    // Answers that the package could not be opened; after the presses, this one among them, the
    // page is expected to carry a note.
    s.openReadyUpdate = [&] {
        calls.push_back("open");
        return false;
    };
    ProductUpdatesPageModel page(s);
    // No version was given in the sources, so a dash takes its place.
    EXPECT_EQ(page.versionLine(), QStringLiteral("版本 -"));
    EXPECT_EQ(page.websiteTitle(), QStringLiteral("kestrelia.app"));
    page.pressButton();
    state = AppUpdateState::upToDate();
    page.pressButton();
    state = AppUpdateState::available(*AppVersion::parse("3.0"));
    page.pressButton();
    state = AppUpdateState::downloading(0.425);
    EXPECT_EQ(page.percentText(), QStringLiteral("42%"));
    // A press while downloading must add nothing to the calls.
    page.pressButton();  // no button: nothing
    state = AppUpdateState::ready("/tmp/x.deb");
    page.pressButton();
    state = AppUpdateState::failed("<b>校验失败</b>");
    // The page hands the markup on unchanged; showing it as plain text is left to the view.
    EXPECT_EQ(page.statusText(), QStringLiteral("<b>校验失败</b>"));
    EXPECT_TRUE(page.statusIsFailure());
    page.pressButton();
    // Six presses give five calls, since the one during the download does nothing. The checks are
    // all forced, because the user asked for them.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"check(force)", "check(force)", "download", "open", "check(force)"}));
    EXPECT_FALSE(page.note().isEmpty());
}

}  // namespace
}  // namespace kh
