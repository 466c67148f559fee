// The input assistant end to end: a simulated pad sends its control frames through the real
// device link, the coordinator captures a scripted field, the fast LLM is a loopback server, and
// the frames the pad receives are checked byte for byte.

#include "assist/input_assistant_coordinator.h"

#include <gtest/gtest.h>

#include "assist/input_assistant_skill_store.h"
#include "device/link/link_fixture.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/http_client.h"
#include "support/fake_chat_server.h"
#include "support/wait_until.h"

namespace kh::test {
namespace {

using namespace std::chrono_literals;

// A control frame from the simulated pad passes through the link to the coordinator, which uses
// the text service and the loopback server and answers through the link again. The tests read
// those answers from the simulator's written frames, so both directions of the link are exercised.
class InputAssistantDeviceTest : public LinkTest {
protected:
    FakeAccessibility ax;
    FakeChatServer server;
    std::unique_ptr<HttpClient> http = makeHttpClient();
    std::unique_ptr<InputAssistantSkillStore> skills;
    std::unique_ptr<FocusedTextService> text;
    // Declared after the skills, text service and HTTP client because it holds raw pointers to
    // them: members are destroyed in reverse order, so it goes first.
    std::unique_ptr<InputAssistantCoordinator> assistant;
    std::vector<std::string> shown;
    bool configured = true;
    // What copying the whole field gives in an application read by keys only.
    std::function<QCoro::Task<std::optional<std::string>>()> copyField;

    void SetUp() override {
        settings.set(InputAssistantCoordinator::kEnabledKey, true);
        make();
        sim->addAdvertiser(SimulatedDevice::dialixPad(kPadId));
        connectThroughScan(kPadId);
        ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
        sim->sendControl(kPadId, {0x3B, 60, 80, 13, 0x0E});  // preferences: capabilities 0x0E
        pump();
        // 0x0E is binary 1110, so bit 0x04 must be set once the preferences have arrived. A fatal
        // failure here keeps the test body from running.
        ASSERT_EQ(link->deviceCapabilities() & 0x04, 0x04);

        ax.app = FocusedApplication{42, "org.example.Editor", "Editor"};
        ax.element = AccessibleElement{7, 42, "AXTextArea", "", ":1.5/7"};
        ax.fieldValue = "Hello wide world";
        // Units 6 to 9 are "wide", which is why the ready frames are expected to show that word as
        // the preview.
        ax.selection = {6, 4};
        server.script.body = chatReply("narrow");

        skills = std::make_unique<InputAssistantSkillStore>(settings);
        FocusedTextService::Deps t;
        t.accessibility = &ax;
        t.clock = &clock;
        // Select-all and paste act on the scripted field as a real application would.
        t.keyboard.pressKey = [this](std::uint16_t key, std::uint64_t) {
            // Uses the byte count as the selection length, which equals the UTF-16 length as long
            // as the field holds ASCII, as it does in these tests.
            if (key == 0) ax.selection = {0, ax.fieldValue->size()};
        };
        t.keyboard.paste = [this](std::string replacement) -> QCoro::Task<bool> {
            ax.fieldValue = utf16Replace(*ax.fieldValue, ax.selection, replacement);
            co_return true;
        };
        t.keyboard.copyWholeField = [this](bool) -> QCoro::Task<std::optional<std::string>> {
            // With no script set, the copy yields nothing. Otherwise the script is awaited here,
            // so an exception it throws passes on to the service.
            if (!copyField) co_return std::nullopt;
            co_return co_await copyField();
        };
        t.keyboardOnlyApps = {"org.example.Keys"};
        text = std::make_unique<FocusedTextService>(std::move(t));
        InputAssistantDeps d;
        d.settings = &settings;
        d.skills = skills.get();
        d.text = text.get();
        // Reaches the link through the fixture at each call, so it still works after a test has
        // replaced the link by another one. The write limit below is read the same way.
        d.sendFrame = [this](const AssistantFrame& f) { link->sendInputAssistantFrame(f); };
        d.maxWriteLength = [this] { return link->maximumWriteLength(); };
        // Asked again for a later pick, so a test can switch `configured` while a request is open
        // and the next pick sees the change.
        d.configuration = [this]() -> QCoro::Task<std::optional<FastLLMConfiguration>> {
            if (!configured) co_return std::nullopt;
            FastLLMConfiguration c;
            c.apiKey = "k";
            c.baseURL = server.baseURL();
            co_return c;
        };
        d.http = http.get();
        d.language = [] { return DeviceDisplayLanguage::english; };
        d.showError = [this](const std::string& message, std::optional<ScreenRect>) {
            shown.push_back(message);
        };
        assistant = std::make_unique<InputAssistantCoordinator>(std::move(d));
        link->callbacks.onInputAssistantRequest = [this](std::uint8_t id) { assistant->request(id); };
        link->callbacks.onInputAssistantAction = [this](std::uint8_t id, std::uint8_t op) {
            assistant->handle(id, op);
        };
        // A change to any mode other than 5 cancels the request; 5 is also the value that open()
        // puts in its control frame.
        link->callbacks.onDeviceModeChange = [this](std::uint8_t mode) {
            if (mode != 5) assistant->cancel(false);
        };
        // Drops what was written while connecting, so that frame counts and indexes in the tests
        // start at the assistant's first answer.
        sim->clearWrites();
    }

    std::vector<BleBytes> frames() {
        std::vector<BleBytes> out;
        // The characteristic may carry other frames too, so only those that begin with 0x59 are
        // kept. Byte 1 is the request id and byte 2 the status.
        for (const auto& f : sim->writtenFrames(kPadId, LinkUUID::claudeStatusCharUUID))
            if (!f.empty() && f[0] == 0x59) out.push_back(f);
        return out;
    }
    // As the tests below use them: 0 loading, 1 ready, 2 rewriting, 3 a failure that leaves the
    // request open, 4 a failure that closes it, 5 text replaced.
    std::vector<std::uint8_t> statuses() {
        std::vector<std::uint8_t> out;
        for (const auto& f : frames())
            out.push_back(f[2]);
        return out;
    }
    // Counts all frames since the writes were last cleared, not just new ones. To wait for a
    // status that was already seen, pass a higher count, as the spoken-instruction test does with
    // 2.
    bool waitForStatus(std::uint8_t status, std::size_t count = 1) {
        return waitUntil(
            [&] {
                // The link and the text service depend on the fixture's clock, so each poll has to
                // move it forward as well as look.
                advance(Millis(50));
                const auto seen = statuses();
                return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), status)) >= count;
            },
            10s);
    }
    void open(std::uint8_t id) {
        sim->sendControl(kPadId, {0x34, 0x05, id});
        advance(Millis(200));
    }
    // `op` is the place of a skill in the list, starting at 0, or 0xFE to widen from the selection
    // to the whole field.
    void pick(std::uint8_t id, std::uint8_t op) {
        sim->sendControl(kPadId, {0x31, id, op});
        advance(Millis(200));
    }
    // Built with the same encoder as the real frame, so a comparison checks the id, scope, preview
    // and titles passed in, not the byte layout. The titles are the English ones because the
    // fixture's language is English.
    BleBytes expectedReady(std::uint8_t id, bool selected, const std::string& preview) {
        std::vector<std::string> titles;
        for (const auto& s : skills->enabledSkills())
            titles.push_back(s.title.english);
        return assistant_frames::ready(id, selected, preview, titles);
    }
};

TEST_F(InputAssistantDeviceTest, OpenGivesLoadingAndReadyAndAPickReplacesTheSelection) {
    open(9);
    ASSERT_TRUE(waitForStatus(1));
    ASSERT_EQ(frames().size(), 2u);
    EXPECT_EQ(frames()[0], (BleBytes{0x59, 9, 0x00}));
    EXPECT_EQ(frames()[1], expectedReady(9, true, "wide"));
    pick(9, 0);
    ASSERT_TRUE(waitForStatus(5));
    EXPECT_EQ(statuses(), (std::vector<std::uint8_t>{0, 1, 2, 5}));
    EXPECT_EQ(ax.fieldValue, "Hello narrow world");
    ASSERT_EQ(server.received.size(), 1u);
    const auto body = nlohmann::json::parse(server.received[0].body);
    // Op 0 must have sent the instruction of the first built-in skill together with the selected
    // text only, not the whole field.
    EXPECT_EQ(body["messages"][1]["content"],
              InputAssistantCoordinator::userText(builtInInputAssistantSkills()[0].instruction, "wide"));
    // Pins the length of the system text in bytes, so any edit that changes its length must change
    // this number too.
    EXPECT_EQ(std::string(InputAssistantCoordinator::kSystemText).size(), 271u);
    // The request is over: a second pick does nothing.
    pick(9, 1);
    EXPECT_EQ(statuses().size(), 4u);
}

TEST_F(InputAssistantDeviceTest, LLMFailureKeepsTheRequestOpen) {
    server.script.status = 500;
    open(3);
    ASSERT_TRUE(waitForStatus(1));
    pick(3, 1);
    ASSERT_TRUE(waitForStatus(3));
    EXPECT_EQ(ax.fieldValue, "Hello wide world");
    server.script.status = 200;
    // Picks again under the same id without opening anew. The status list below has a single 0 and
    // 1, which shows that the first capture was used again.
    pick(3, 2);
    ASSERT_TRUE(waitForStatus(5));
    EXPECT_EQ(statuses(), (std::vector<std::uint8_t>{0, 1, 2, 3, 2, 5}));
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(InputAssistantDeviceTest, EmptyAnswerIsAFailureNotAnEmptyField) {
    // An answer of blanks alone counts as no answer; writing it would wipe out the selected word.
    server.script.body = chatReply("   ");
    open(3);
    ASSERT_TRUE(waitForStatus(1));
    pick(3, 0);
    ASSERT_TRUE(waitForStatus(3));
    EXPECT_EQ(ax.fieldValue, "Hello wide world");
}

TEST_F(InputAssistantDeviceTest, FocusMovedClosesTheRequest) {
    open(4);
    ASSERT_TRUE(waitForStatus(1));
    ax.app->pid = 99;
    ax.app->appId = "org.example.Other";
    pick(4, 0);
    ASSERT_TRUE(waitForStatus(4));
    // No status 2 and no request at the server: the focus is checked before the text is sent, not
    // just before the result is written.
    EXPECT_EQ(statuses(), (std::vector<std::uint8_t>{0, 1, 4}));
    EXPECT_TRUE(server.received.empty());
}

// A capture that fails with an error of its own (here the keyboard path's copy) is the service's
// failure: the panel says so and the request closes.
TEST_F(InputAssistantDeviceTest, ACaptureErrorOfAnotherKindIsAServiceFailure) {
    // With no element and an application from the keyboard-only list, the capture has to go
    // through copyWholeField.
    ax.element.reset();
    ax.app = FocusedApplication{43, "org.example.Keys", "Keys"};
    copyField = []() -> QCoro::Task<std::optional<std::string>> {
        throw std::runtime_error("the clipboard went away");
        // Not reached, but the co_return makes this lambda a coroutine. The exception is then kept
        // in the task and appears when it is awaited, not at the call.
        co_return std::nullopt;
    };
    open(6);
    ASSERT_TRUE(waitForStatus(4));
    EXPECT_EQ(statuses(), (std::vector<std::uint8_t>{0, 4}));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         InputAssistantFailure(InputAssistantFailureKind::serviceFailed).description()}));
    EXPECT_TRUE(server.received.empty());
}

TEST_F(InputAssistantDeviceTest, NoSkillGivesFatalWithoutLoading) {
    for (const auto& s : builtInInputAssistantSkills())
        skills->setEnabled(false, s.id);
    open(5);
    ASSERT_TRUE(waitForStatus(4));
    EXPECT_EQ(frames(), (std::vector<BleBytes>{{0x59, 5, 0x04}}));
}

TEST_F(InputAssistantDeviceTest, ANewOpenDuringARewriteSilencesTheOldOne) {
    // Keeps the answer to request 6 on its way while request 7 is opened.
    server.script.delayMs = 400;
    open(6);
    ASSERT_TRUE(waitForStatus(1));
    pick(6, 0);
    ASSERT_TRUE(waitForStatus(2));
    open(7);
    ASSERT_TRUE(waitUntil([&] {
        advance(Millis(50));
        // Request 6 has sent 0, 1 and 2 by now and request 7 adds 0 and 1, which makes five.
        return server.received.size() == 1 && frames().size() >= 5;
    }));
    // Longer than the server's 400 ms delay, so a late answer to request 6 would have had time to
    // reach the field.
    spin(700ms);
    advance(Millis(200));
    for (const auto& f : frames()) {
        if (f[1] == 6) {
            EXPECT_NE(f[2], 5);
        }
    }
    EXPECT_EQ(ax.fieldValue, "Hello wide world");
    EXPECT_EQ(frames().back(), expectedReady(7, true, "wide"));
}

TEST_F(InputAssistantDeviceTest, WideningTwiceSendsOneReadyFrame) {
    open(8);
    ASSERT_TRUE(waitForStatus(1));
    pick(8, 0xFE);
    // The scope is already the whole field, so this one must add no frame: loading, the first
    // ready and one more ready make three.
    pick(8, 0xFE);
    advance(Millis(300));
    ASSERT_EQ(frames().size(), 3u);
    EXPECT_EQ(frames()[2], expectedReady(8, false, "Hello wide world"));
    pick(8, 1);
    ASSERT_TRUE(waitForStatus(5));
    EXPECT_EQ(ax.fieldValue, "narrow");
}

TEST_F(InputAssistantDeviceTest, SpokenInstructions) {
    // False tells the caller that the instruction was not taken. A blank one during an open
    // request is taken and returns true, though it ends in status 3.
    EXPECT_FALSE(assistant->executeVoiceInstruction("make it loud"));  // nothing open
    open(2);
    ASSERT_TRUE(waitForStatus(1));
    assistant->rejectEmptyVoiceInstruction();
    ASSERT_TRUE(waitForStatus(3));
    EXPECT_TRUE(assistant->executeVoiceInstruction("   "));
    ASSERT_TRUE(waitForStatus(3, 2));
    // The blanks around the words are trimmed, as the text sent to the server shows. Two failures
    // before it have not closed the request.
    EXPECT_TRUE(assistant->executeVoiceInstruction("  make it loud "));
    ASSERT_TRUE(waitForStatus(5));
    EXPECT_EQ(ax.fieldValue, "Hello narrow world");
    const auto body = nlohmann::json::parse(server.received.back().body);
    EXPECT_EQ(body["messages"][1]["content"], InputAssistantCoordinator::userText("make it loud", "wide"));
}

TEST_F(InputAssistantDeviceTest, NotConfiguredKeepsTheRequestReady) {
    configured = false;
    open(1);
    ASSERT_TRUE(waitForStatus(1));
    pick(1, 0);
    ASSERT_TRUE(waitForStatus(3));
    configured = true;
    // The same pick on the same request now succeeds, so the lack of a configuration did not use
    // the request up.
    pick(1, 0);
    ASSERT_TRUE(waitForStatus(5));
}

TEST_F(InputAssistantDeviceTest, ASmallWriteLimitDropsTitlesFromTheEnd) {
    // The set-up has already connected with the pad's usual limit, so a new link is made to meet a
    // pad that takes 100 bytes per write.
    link.reset();
    make();
    auto pad = SimulatedDevice::dialixPad(kPadId);
    pad.maxWriteLength = 100;
    sim->addAdvertiser(pad);
    connectThroughScan(kPadId);
    sim->sendControl(kPadId, {0x3B, 60, 80, 13, 0x0E});
    pump();
    // The new link starts without the callbacks of the old one. This test only opens a request, so
    // this one is enough.
    link->callbacks.onInputAssistantRequest = [this](std::uint8_t id) { assistant->request(id); };
    sim->clearWrites();
    open(1);
    ASSERT_TRUE(waitForStatus(1));
    EXPECT_LE(frames()[1].size(), 100u);
    // The lower bound shows that titles are dropped only until the frame fits; a frame stripped of
    // all of them would be shorter.
    EXPECT_GE(frames()[1].size(), 80u);
}

}  // namespace
}  // namespace kh::test
