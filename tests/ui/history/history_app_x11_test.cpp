// The history tab of the application binary as a user works it, on a private Xvfb display with
// openbox, in a home of its own: a failed record whose audio is kept (a sentence spoken by
// espeak-ng) is retried by an xdotool click on its retry button; the application recognises the
// stored audio again through the whole-utterance road with the local engine on the stand-in
// runtime, the record is rewritten on disk as completed with the recognised text, and a click on
// the copy button that takes the retry button's place puts exactly that text on the CLIPBOARD
// selection (read back by xclip). A retry of damaged audio fails again: the record is stored as
// failed and not successful, and the retry button comes back after the spinner's 16 s.

#include <gtest/gtest.h>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/process_runner.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "support/xvfb_test_main.h"

namespace kh {

test::XvfbDisplay* gDisplay = nullptr;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kRecordId = "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8";

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
};

// One retried utterance: what is spoken (in which espeak-ng voice), what the stand-in runtime
// answers for it, and the text the record holds after the post-processing chain.
struct Utterance {
    const char* name;
    const char* voice;
    const char* spoken;
    const char* recognised;
    const char* shown;
};

std::string display() {
    return gDisplay ? gDisplay->display() : std::string();
}

ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 15s) {
    ProcessOptions options;
    options.timeout = timeout;
    options.environment["DISPLAY"] = display();
    return runProcess(argv, options);
}

std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = run(argv).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The application in `home` on the test's display, its folders all inside that home.
class AppOnDisplay {
public:
    explicit AppOnDisplay(const fs::path& home) : home_(home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString h = QString::fromStdString(home.string());
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), h);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), h + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), h + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), h + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), h + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), h + QStringLiteral("/run"));
        // No session bus: no desktop services, no credential store of the machine's user.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        env.insert(QStringLiteral("KH_FUNASR_RUNTIME"), QStringLiteral(KH_STANDIN_RUNTIME));
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::MergedChannels);
        app_.start(QStringLiteral(KH_BINARY_DIR "/src/app/kestreliahost"),
                   {QStringLiteral("--ui-test-tab=history")});
    }
    ~AppOnDisplay() {
        app_.kill();
        app_.waitForFinished(5000);
    }
    AppOnDisplay(const AppOnDisplay&) = delete;
    AppOnDisplay& operator=(const AppOnDisplay&) = delete;

    std::string output() { return app_.readAll().toStdString(); }
    std::string log() const {
        return readWholeFile(home_ / ".local/state/KestreliaHost/kestrelia.log").value_or("");
    }

    // The visible main window.
    std::string window() const {
        std::string id;
        test::waitUntil(
            [&] {
                id = xdotool({"search", "--onlyvisible", "--class", "kestreliahost"});
                id = id.substr(0, id.find('\n'));
                return !id.empty();
            },
            120s);
        return id;
    }
    static Frame frame(const std::string& id) {
        std::map<std::string, int> values;
        const std::string shell = xdotool({"getwindowgeometry", "--shell", id});
        std::size_t at = 0;
        while (at < shell.size()) {
            std::size_t end = shell.find('\n', at);
            if (end == std::string::npos) end = shell.size();
            const std::string line = shell.substr(at, end - at);
            if (const auto eq = line.find('='); eq != std::string::npos)
                values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
            at = end + 1;
        }
        return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
    }
    static void click(const std::string& id, QPoint at) {
        xdotool({"mousemove", "--window", id, std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    }

private:
    fs::path home_;
    QProcess app_;
};

// The window's pixels as this display shows them.
QImage shot(const std::string& id) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    return screen->grabWindow(static_cast<WId>(std::stoul(id)))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void keep(const QImage& image, const std::string& name) {
    const QString folder = QStringLiteral(KH_BINARY_DIR "/history-app-shots");
    fs::create_directories(folder.toStdString());
    image.save(folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png"));
}

// The theme's orange (light F28C00, dark FF9F0A) and its blends with the background; not the
// edges of red text (green below 128, more blue).
bool isOrange(const QColor& c) {
    return c.red() > 200 && c.green() >= 128 && c.green() < 175 && c.blue() < 50;
}

// The centre of the window's pixels in the tint of the retry symbol (the theme's orange, light or
// dark) when they make one small symbol (a 13-point glyph, not a picture of another screen);
// absent otherwise.
std::optional<QPoint> retrySymbolCentre(const QImage& image) {
    long sx = 0, sy = 0, n = 0;
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (isOrange(c)) {
                sx += x;
                sy += y;
                ++n;
                box |= QRect(x, y, 1, 1);
            }
        }
    if (n < 6 || box.width() > 24 || box.height() > 24) return std::nullopt;
    return QPoint(int(sx / n), int(sy / n));
}

template <typename Pred>
bool anyPixel(const QImage& image, Pred pred) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (pred(image.pixelColor(x, y))) return true;
    return false;
}

bool anyOrange(const QImage& image) {
    return anyPixel(image, isOrange);
}
// The red of a failed record's dot and error text.
bool anyRed(const QImage& image) {
    return anyPixel(image, [](const QColor& c) { return c.red() > 230 && c.green() < 90 && c.blue() < 80; });
}
// The green of a completed record's dot.
bool anyGreen(const QImage& image) {
    return anyPixel(image, [](const QColor& c) { return c.green() > 140 && c.red() < 90 && c.blue() < 110; });
}

// The stored record of `id` in the history file, or an empty object.
QJsonObject storedRecord(const fs::path& file, const std::string& id) {
    const auto text = readWholeFile(file);
    if (!text) return {};
    for (const QJsonValue& v : QJsonDocument::fromJson(QByteArray::fromStdString(*text)).array())
        if (v.toObject().value(QStringLiteral("id")).toString().toStdString() == id) return v.toObject();
    return {};
}

// A home of its own holding a failed record whose audio (a sentence spoken by espeak-ng) is kept,
// the stand-in offline model set and the local engine; the application started in it on the
// history tab.
class HistoryAppX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gDisplay) GTEST_SKIP() << "Xvfb or openbox is not installed";
        ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
        for (const char* tool : {"xdotool", "xclip", "espeak-ng", "sox"})
            if (!findExecutable(tool)) GTEST_SKIP() << tool << " is not installed";
        fs::create_directories(data() / "audio");
        fs::create_directories(home() / ".config/KestreliaHost");
        fs::create_directories(home() / "run");
        fs::permissions(home() / "run", fs::perms::owner_all);
    }

    fs::path home() const { return dir.path(); }
    fs::path data() const { return home() / ".local/share/KestreliaHost"; }
    fs::path historyFile() const { return data() / "history.json"; }
    QJsonObject record() const { return storedRecord(historyFile(), kRecordId); }

    // The kept audio (16 kHz mono 16-bit, as the capture stores it), the model set whose runtime
    // answers `recognised` for it, the settings and the failed record as the error path leaves it,
    // made a minute ago (today's panel).
    void seed(const char* voice, const char* spoken, const char* recognised) {
        const fs::path raw = home() / "raw.wav";
        wav = data() / "audio" / (std::string(kRecordId) + ".wav");
        ASSERT_TRUE(run({"espeak-ng", "-v", voice, "-w", raw.string(), spoken}, 120s).ok());
        ASSERT_TRUE(
            run({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string()}, 120s).ok());
        const auto installed = run({std::string(KH_SOURCE_DIR) + "/scripts/standin-models",
                                    (data() / "models").string(), recognised},
                                   60s);
        ASSERT_TRUE(installed.ok()) << installed.err << installed.out;
        ASSERT_TRUE(writeFileAtomically(home() / ".config/KestreliaHost/settings.json",
                                        R"({"hasCompletedFirstRunSetup": true, "asrEngine": "local"})")
                        .ok);
        const QJsonObject failed{
            {QStringLiteral("id"), QString::fromLatin1(kRecordId)},
            {QStringLiteral("text"), QString()},
            {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODate)},
            {QStringLiteral("source"), QStringLiteral("mic")},
            {QStringLiteral("isSuccess"), false},
            {QStringLiteral("errorMessage"), QString::fromUtf8(kFirstError)},
            {QStringLiteral("hasWavData"), true},
            {QStringLiteral("phase"), QStringLiteral("failed")},
            {QStringLiteral("asrMethod"), QString()},
        };
        ASSERT_TRUE(
            writeFileAtomically(
                historyFile(), QJsonDocument(QJsonArray{failed}).toJson(QJsonDocument::Compact).toStdString())
                .ok);
    }

    // Starts the application and waits for the history tab showing the record's retry button.
    void start() {
        app = std::make_unique<AppOnDisplay>(home());
        window = app->window();
        ASSERT_FALSE(window.empty()) << app->output() << app->log();
        // Without Accessibility on this display (no session bus) the repair screen comes first
        // (960 wide): "稍后处理" at its bottom left hands the window to the main content. It is
        // clicked until it does, as a click before the view takes input is lost.
        ASSERT_TRUE(test::waitUntil([&] { return AppOnDisplay::frame(window).width == 960; }, 60s))
            << "no repair screen";
        ASSERT_TRUE(test::actUntil(
            [&] {
                AppOnDisplay::click(window, {60, 595});
            },
            [&] { return AppOnDisplay::frame(window).width != 960; }, 90s));
        ASSERT_TRUE(findRetry(30s)) << "no retry button on screen";
    }

    // Clicks the record's retry button until the row takes it (its spinner replaces the button): a
    // click that comes while the window still settles on the screen, or before the tab takes input,
    // is lost, and the button is found again where it is now.
    bool clickRetry() {
        return test::actUntil(
            [&] {
                if (findRetry(std::chrono::seconds(5))) AppOnDisplay::click(window, *retry);
            },
            [&] { return !retrySymbolCentre(shot(window)).has_value(); }, std::chrono::seconds(60));
    }

    // Waits up to `limit` for the retry button; true when it shows (its centre in `retry`).
    bool findRetry(std::chrono::milliseconds limit) {
        retry.reset();
        test::waitUntil(
            [&] {
                screen = shot(window);
                retry = retrySymbolCentre(screen);
                return retry.has_value();
            },
            limit);
        return retry.has_value();
    }

    bool loggedRecognitionOfTheKeptAudio() const {
        const std::string log = app->log();
        return log.find("[ASR] engine=local wavData=" + std::to_string(fs::file_size(wav))) !=
                   std::string::npos &&
               log.find("hotwords=0 dialogCtx=0") != std::string::npos;
    }

    static constexpr const char* kFirstError = "语音识别超时 (15s)";
    test::TempDir dir;
    fs::path wav;
    std::unique_ptr<AppOnDisplay> app;
    std::string window;
    std::optional<QPoint> retry;
    QImage screen;
};

class RetriedUtterance : public HistoryAppX11Test, public ::testing::WithParamInterface<Utterance> {};

TEST_P(RetriedUtterance, RecognisesTheKeptAudioAndTheCopyButtonPutsTheTextOnTheClipboard) {
    const Utterance& u = GetParam();
    ASSERT_NO_FATAL_FAILURE(seed(u.voice, u.spoken, u.recognised));
    ASSERT_NO_FATAL_FAILURE(start());
    // The local recogniser is ready before the click.
    ASSERT_TRUE(
        test::waitUntil([&] { return app->log().find("SeACo engine ready") != std::string::npos; }, 45s))
        << app->log();
    keep(screen, std::string(u.name) + "-failed");
    EXPECT_TRUE(anyRed(screen)) << "a failed record: red dot and error";
    ASSERT_TRUE(clickRetry()) << "the row never took the retry";

    // Rewritten on disk as completed with the recognised text, from the kept audio through the
    // whole-utterance road (no hotwords, no dialog lines).
    QJsonObject r;
    const bool completed = test::waitUntil(
        [&] {
            r = record();
            // The details are stored by a second write after the completion.
            return r.value(QStringLiteral("phase")).toString() == QStringLiteral("done") &&
                   r.contains(QStringLiteral("audioId"));
        },
        30s);
    ASSERT_TRUE(completed) << QJsonDocument(r).toJson().toStdString() << app->log();
    EXPECT_TRUE(r.value(QStringLiteral("isSuccess")).toBool());
    EXPECT_EQ(r.value(QStringLiteral("text")).toString().toStdString(), u.shown);
    EXPECT_EQ(r.value(QStringLiteral("rawText")).toString().toStdString(), u.recognised);
    EXPECT_EQ(r.value(QStringLiteral("asrEngineName")).toString().toStdString(), "local");
    EXPECT_EQ(r.value(QStringLiteral("audioId")).toString().toStdString(), kRecordId);
    EXPECT_FALSE(r.contains(QStringLiteral("errorMessage")));
    EXPECT_TRUE(loggedRecognitionOfTheKeptAudio()) << app->log();

    // The row turns green and offers the copy button where the retry button was.
    test::waitUntil(
        [&] {
            screen = shot(window);
            return !anyOrange(screen) && !anyRed(screen);
        },
        10s);
    keep(screen, std::string(u.name) + "-completed");
    ASSERT_FALSE(anyOrange(screen)) << "the retry button and the phase are gone";
    EXPECT_FALSE(anyRed(screen)) << "the error is gone";
    EXPECT_TRUE(anyGreen(screen)) << "the completed record's dot";
    AppOnDisplay::click(window, *retry);
    std::string pasted;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            pasted = run({"xclip", "-o", "-selection", "clipboard"}).out;
            return pasted == u.shown;
        },
        10s))
        << pasted;
    keep(shot(window), std::string(u.name) + "-copied");
}

// The kept audio is damaged (its RIFF mark overwritten): the recogniser refuses it, the retry fails
// again, the record is stored in the failed phase with the new message (its success flag stays as
// the retry set it), and after the 16 s of the spinner the row offers the retry button again.
TEST_F(HistoryAppX11Test, RetryThatFailsAgainLeavesTheRecordFailedAndRetryable) {
    ASSERT_NO_FATAL_FAILURE(seed("cmn", "我要三百五十个", "我要三百五十个。"));
    {
        std::fstream damaged(wav, std::ios::in | std::ios::out | std::ios::binary);
        damaged.write("JUNK", 4);
    }
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(
        test::waitUntil([&] { return app->log().find("SeACo engine ready") != std::string::npos; }, 45s))
        << app->log();
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(clickRetry()) << "the row never took the retry";

    QJsonObject r;
    const bool failedAgain = test::waitUntil(
        [&] {
            r = record();
            const QString error = r.value(QStringLiteral("errorMessage")).toString();
            return !error.isEmpty() && error != QString::fromUtf8(kFirstError);
        },
        30s);
    ASSERT_TRUE(failedAgain) << QJsonDocument(r).toJson().toStdString() << app->log();
    EXPECT_EQ(r.value(QStringLiteral("phase")).toString().toStdString(), "failed");
    EXPECT_TRUE(r.value(QStringLiteral("isSuccess")).toBool(false));
    EXPECT_EQ(r.value(QStringLiteral("text")).toString().toStdString(), "");
    EXPECT_TRUE(loggedRecognitionOfTheKeptAudio()) << app->log();
    EXPECT_TRUE(fs::exists(wav)) << "the audio stays for another retry";

    // The spinner holds the place for 16 s from the click; then the retry button is back.
    EXPECT_TRUE(test::waitUntil([&] { return !retrySymbolCentre(shot(window)); }, 15s))
        << "the spinner in the retry button's place";
    ASSERT_TRUE(findRetry(30s)) << "the retry button comes back";
    EXPECT_GE(std::chrono::steady_clock::now() - clicked, 16s);
    keep(screen, "failed-again");
    EXPECT_TRUE(anyRed(screen));
    EXPECT_FALSE(anyGreen(screen));
}

INSTANTIATE_TEST_SUITE_P(
    HistoryAppX11Test, RetriedUtterance,
    ::testing::Values(Utterance{"chinese", "cmn", "我要三百五十个", "我要三百五十个。", "我要350个。"},
                      Utterance{"ascii", "en", "hello world, three fifty", "hello world 350",
                                "hello world 350"},
                      Utterance{"emoji", "cmn", "好的，没问题", "好的😀没问题👍", "好的😀没问题👍"}),
    [](const ::testing::TestParamInfo<Utterance>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::runTestsOnPrivateDisplay(argc, argv, kh::gDisplay);
}
