// Whole-utterance recognition as the composition root builds it: the cloud one-shot recogniser
// against the fake cloud service on 127.0.0.1 (TLS), the offline hotword recogniser on the
// stand-in runtime with a checked model set, and a FakeClock for the time limit. A device
// utterance whose cloud recognition times out is recognised again offline (the recogniser loaded
// first) and delivered with the second chance's label; the cloud's late text is dropped. The
// request carries the context's hotwords and the three switches; the local engine publishes the
// hotword count it was given; each way the second chance can fail says why in the debug log.

#include "voice/manager/whole_utterance.h"
#include "app/voice_composition.h"
#include "asr/asr_error.h"
#include "asr/fake_doubao_server.h"
#include "asr/local/funasr_runtime.h"
#include "asr/models/asr_model_manager.h"
#include "asr/test_tls.h"
#include "base/app_paths.h"
#include "base/clock.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "platform/fake/fake_audio_devices.h"
#include "platform/fake/fake_audio_input.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_global_hotkey.h"
#include "platform/fake/fake_http_client.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/voice_input_manager.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::FakeDoubaoServer;

constexpr const char* kSentence = "你好世界。";

void putLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 16 kHz mono WAV image of a 440 Hz tone, loud enough for the device road's loudness gate.
std::string toneWav(int samples) {
    const auto data = static_cast<std::uint32_t>(samples * 2);
    std::string wav = "RIFF";
    putLE(wav, 36 + data, 4);
    wav += "WAVEfmt ";
    putLE(wav, 16, 4);
    putLE(wav, 1, 2);  // PCM
    putLE(wav, 1, 2);  // mono
    putLE(wav, 16'000, 4);
    putLE(wav, 32'000, 4);
    putLE(wav, 2, 2);
    putLE(wav, 16, 2);
    wav += "data";
    putLE(wav, data, 4);
    for (int i = 0; i < samples; ++i) {
        const auto v = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / 16000.0));
        putLE(wav, static_cast<std::uint16_t>(v), 2);
    }
    return wav;
}

// The same header over samples that are all zero.
std::string silentWav(int samples) {
    std::string wav = toneWav(samples);
    std::fill(wav.begin() + 44, wav.end(), '\0');
    return wav;
}

bool isAudioLast(const QByteArray& message) {
    const auto f = FakeDoubaoServer::decodeClientFrame(message.toStdString());
    return f.type == 2 && (f.flags & 2);
}

// Runs `atLastPacket` when the cloud service receives an utterance's last audio packet, before
// the service's own answer to it is sent.
class LastPacketHook : public QObject {
public:
    LastPacketHook(FakeDoubaoServer& server, std::function<void()> atLastPacket)
        : atLastPacket_(std::move(atLastPacket)) {
        server.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // The server adopts each socket before it connects its own handlers: ours runs first.
        if (event->type() != QEvent::ChildAdded) return false;
        auto* ws = qobject_cast<QWebSocket*>(static_cast<QChildEvent*>(event)->child());
        if (ws)
            connect(ws, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& message) {
                if (isAudioLast(message) && atLastPacket_) atLastPacket_();
            });
        return false;
    }

private:
    std::function<void()> atLastPacket_;
};

class WholeUtterance : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv(kFunasrRuntimeEnv, KH_STANDIN_RUNTIME);
        std::string error;
        std::filesystem::create_directories(home.path() / "tls");
        tls = test::makeTestTls(home.path() / "tls", error);
        if (!tls) GTEST_SKIP() << error;
        server = std::make_unique<FakeDoubaoServer>(tls->server);
        ASSERT_TRUE(server->listen());

        // A checked offline set for the stand-in runtime; its transcript table answers any audio.
        QProcess script;
        script.start(QString::fromUtf8(KH_STANDIN_MODELS_SCRIPT),
                     {QString::fromStdString(AppPaths::modelsDir().string()), QString::fromUtf8(kSentence)});
        ASSERT_TRUE(script.waitForFinished(30'000) && script.exitCode() == 0)
            << script.readAllStandardError().toStdString();
        store = std::make_unique<ASRModelManager>(http);
        QCoro::waitFor(store->checkLocalState());
        ASSERT_EQ(store->state().kind, ModelDownloadState::Kind::ready);

        settings = std::make_unique<SettingsStore>(home.path() / "settings.json");
        registerStandardDefaults(*settings);
        settings->set(doubao::DoubaoSettings::kHostKey, "127.0.0.1:" + std::to_string(server->port()));
        settings->set("asrEngine", "doubao");
        // Every switch away from its default, so the request shows they were read.
        settings->set("enablePunctuation", false);
        settings->set("doubaoEnableDDC", true);
        settings->set("doubaoEnableITN", false);
        settings->set("customHotwords", "Kestrelia, 鸣沙山");

        VoicePorts ports;
        ports.makeAudioInput = [] { return std::unique_ptr<AudioInput>(std::make_unique<FakeAudioInput>()); };
        ports.makeAudioDevices = [] { return std::make_unique<FakeAudioDevices>(); };
        ports.makeGlobalHotkey = [] {
            return std::unique_ptr<GlobalHotkey>(std::make_unique<FakeGlobalHotkey>());
        };
        ports.makeCredentialStore = [] {
            auto credentials = std::make_unique<FakeCredentialStore>();
            credentials->secrets = {{"doubaoAppKey", "app-key"}, {"doubaoAccessKey", "access-key"}};
            return std::unique_ptr<CredentialStore>(std::move(credentials));
        };
        ports.configureCloudClient = [client = tls->client](DoubaoASRClient& c) {
            c.setTlsConfigurationForTesting(client);
        };
        voice = std::make_unique<VoiceComposition>(*settings, clock, nullptr, false, ports);
        voice->wireCollaborators();
        voice->wireLocalRecogniser(*store);
        voice->wireRecognitionRoad(nullptr, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return manager().isConfigured(); }, 5s)) << "the cloud keys";
    }
    void TearDown() override {
        test::spin(50ms);  // closed connections finish their waits
    }

    VoiceInputManager& manager() { return voice->manager(); }
    RecognitionRoad& road() { return manager().recognitionRoad(); }
    std::optional<std::string> fallback(const std::string& wav, ASRContext context) {
        return QCoro::waitFor(road().fallbackLocalASR(wav, std::move(context)));
    }
    bool logged(const std::string& prefix) const {
        for (const auto& line : log.lines())
            if (line.starts_with(prefix)) return true;
        return false;
    }

    test::TempHome home;  // the models and the history land inside
    test::LogCapture log;
    FakeClock clock;
    std::optional<test::TestTls> tls;
    std::unique_ptr<FakeDoubaoServer> server;
    FakeHttpClient http;
    std::unique_ptr<ASRModelManager> store;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<VoiceComposition> voice;
};

TEST_F(WholeUtterance, ACloudTimeOutFallsBackToTheOfflineRecogniserAndDropsTheLateCloudText) {
    // The limit passes while the service holds the whole utterance; its answer comes just after.
    server->onLast = {FakeDoubaoServer::text(2, "云端迟到的文字", true)};
    int timeOuts = 0;
    LastPacketHook hook(*server, [&] {
        ++timeOuts;
        clock.advance(Millis(15'000));
    });
    const std::vector<ASRHotword> hotwords = manager().context().buildHotwords(true);
    ASSERT_GE(hotwords.size(), 2u);
    const std::string wav = toneWav(16'000);

    manager().processButtonAAudio(wav, std::nullopt, std::nullopt);
    const auto& records = voice->history().records();
    ASSERT_TRUE(test::waitUntil(
        [&] { return manager().state().is(VoiceInputState::Kind::idle) && !records.empty(); }, 20s))
        << "state " << static_cast<int>(manager().state().kind);
    EXPECT_EQ(timeOuts, 1);

    // Delivered from the offline recogniser, labelled as the second chance; the cloud text is gone.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].isSuccess);
    EXPECT_EQ(records[0].asrMethod, std::optional<std::string>(AppL10n::tr("豆包失败·本地兜底")));
    EXPECT_NE(records[0].text.find("你好世界"), std::string::npos) << records[0].text;
    EXPECT_EQ(records[0].text.find("云端"), std::string::npos);
    EXPECT_EQ(manager().lastRecognizedText().value_or("").find("云端"), std::string::npos);

    // The log: the engine line with both image sizes and the context, the offline result.
    EXPECT_TRUE(log.contains("[ASR] engine=doubao wavData=" + std::to_string(wav.size()) + "\u2192" +
                             std::to_string(normalizeWAV(wav).size()) +
                             " bytes hotwords=" + std::to_string(hotwords.size()) + " dialogCtx=0"));
    EXPECT_TRUE(log.contains("[ASR fallback] \u672c\u5730\u515c\u5e95 len=5 text='你好世界。'"));

    // The request: the context's words alone (no weights) and the three switches as set.
    ASSERT_EQ(server->connections.size(), 1u);
    const auto& frames = server->connections[0].frames;
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(frames[0].type, 1);
    const auto request = nlohmann::json::parse(frames[0].payload)["request"];
    EXPECT_EQ(request["enable_punc"], false);
    EXPECT_EQ(request["enable_ddc"], true);
    EXPECT_EQ(request["enable_itn"], false);
    nlohmann::json expected = nlohmann::json::array();
    for (const auto& h : hotwords)
        expected.push_back({{"word", h.word}});
    const auto context = nlohmann::json::parse(request["corpus"]["context"].get<std::string>());
    EXPECT_EQ(context["hotwords"], expected);
    EXPECT_EQ(expected[0]["word"], "Kestrelia");
}

TEST_F(WholeUtterance, TheCloudAnswerWithinTheLimitIsTheText) {
    server->onLast = {FakeDoubaoServer::text(2, "云端的文字", true)};
    ASRContext context;
    context.hotwords = {{"词一", 2}};
    context.dialogLines = {"上一句"};
    const auto r = test::run(road().runASR(toneWav(8'000), context, 15.0, TaskControl::make()));
    ASSERT_TRUE(r.value) << describeError(r.error);
    EXPECT_EQ(*r.value, "云端的文字");
    EXPECT_TRUE(logged("[ASR] engine=doubao wavData=16044\u219216044 bytes hotwords=1 dialogCtx=1"));
}

TEST_F(WholeUtterance, TheLocalEnginePublishesTheHotwordCountAndRecognisesOnceLoaded) {
    settings->set("asrEngine", "local");
    int changes = 0;
    QObject receiver;  // the connection ends with this test's body
    QObject::connect(&manager(), &VoiceInputManager::changed, &receiver, [&] { ++changes; });
    ASRContext context;
    context.hotwords = {{"甲", 1}, {"乙", 2}, {"丙", 3}};
    const std::string wav = toneWav(8'000);

    // Not loaded yet: runASR does not load it, but the count is published all the same.
    auto r = test::run(road().runASR(wav, context, 15.0, TaskControl::make()));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(
        test::readErrorAs<FunASRSeacoError>(r.error, [](const FunASRSeacoError& e) { return e.kind(); }),
        FunASRSeacoError::Kind::modelNotReady);
    EXPECT_EQ(manager().localHotwordCount(), 3);
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(log.contains("[ASR] engine=local wavData=16044\u219216044 bytes hotwords=3 dialogCtx=0"));

    // The second chance loads it; afterwards runASR recognises, and a retry's empty context
    // publishes 0.
    EXPECT_EQ(fallback(wav, context), std::optional<std::string>(kSentence));
    r = test::run(road().runASR(wav, ASRContext{}, 15.0, TaskControl::make()));
    ASSERT_TRUE(r.value) << describeError(r.error);
    EXPECT_EQ(*r.value, kSentence);
    EXPECT_EQ(manager().localHotwordCount(), 0);
}

TEST_F(WholeUtterance, EachWayTheSecondChanceFailsIsLoggedAndGivesNothing) {
    const std::string wav = toneWav(8'000);
    const std::filesystem::path set = AppPaths::modelsDir() / "seaco-paraformer-zh-2024-2";

    // The recogniser cannot be loaded: its failure is described.
    test::writeFile(set / "standin-fail-offline", "");
    EXPECT_EQ(fallback(wav, {}), std::nullopt);
    EXPECT_TRUE(logged("[ASR fallback] \u672c\u5730\u515c\u5e95\u5931\u8d25: "));
    std::filesystem::remove(set / "standin-fail-offline");

    // Audio of zero samples gives the empty text: the length line, then nothing.
    EXPECT_EQ(fallback(silentWav(1'600), {}), std::nullopt);
    EXPECT_TRUE(log.contains("[ASR fallback] \u672c\u5730\u515c\u5e95 len=0 text=''"));

    // The model set is gone: one check of the disk, then no second chance.
    std::filesystem::remove_all(set);
    QCoro::waitFor(store->checkLocalState());
    EXPECT_EQ(fallback(wav, {}), std::nullopt);
    EXPECT_TRUE(log.contains(
        "[ASR fallback] \u672c\u5730\u6a21\u578b\u672a\u4e0b\u8f7d\u5c31\u7eea \u2192 \u65e0\u515c\u5e95"));
}

}  // namespace
}  // namespace kh
