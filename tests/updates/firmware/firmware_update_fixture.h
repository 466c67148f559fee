/*
 * Ties a simulated stick, a fake HTTP client and a signing key together so that the updater
 * accepts what the host serves. SetUp makes the key and calls setImage, which signs the image,
 * builds the manifest and registers the routes. connectStick then builds the link and the updater,
 * lets a subclass script the stick, and connects. From there tests step the clock with runUntil or
 * advance, and read the results from the link's state, the event lines and the stick's counters. A
 * test that changes manifest_ calls routeAll again before the next check.
 */
#pragma once
// A device link over the simulated Tonewand stick, on virtual time, with the firmware updater
// installed, a signing key made at run time and a scripted update host.

#include <QtGlobal>

#include <algorithm>
#include <mutex>

#include "device/link/link_fixture.h"
#include "platform/fake/fake_http_client.h"
#include "support/test_files.h"
#include "updates/firmware/tonewand_firmware_updater.h"
#include "updates/firmware_signing.h"
#include "updates/tonewand_ota_file_verifier.h"

namespace kh::test {

// Error-level lines of the platform log (the link's and the updater's).
class PlatformLogCapture {
public:
    PlatformLogCapture() {
        // Set before the handler is installed, so that the first message already finds its object.
        // There is one slot, so only one capture may live at a time.
        instance() = this;
        // A Qt message handler is a plain function pointer and cannot capture this, hence the
        // detour through instance(). The message type is ignored, so text of any level is kept.
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (auto* self = instance()) {
                // Qt calls the handler on the thread that logs, which need not be the test's
                // thread.
                std::lock_guard lock(self->mutex_);
                self->lines_.push_back(text.toStdString());
            }
        });
    }
    ~PlatformLogCapture() {
        // The old handler goes back first, so later messages no longer look for this object.
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }
    // Counts the lines that contain the text; two occurrences in one line count once.
    int count(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }

private:
    static PlatformLogCapture*& instance() {
        static PlatformLogCapture* p = nullptr;
        return p;
    }
    QtMessageHandler previous_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The same size gives the same bytes, and so the same digest, on every run. The unsigned
// arithmetic wraps at 32 bits by definition, and the top byte is used because the low bits of such
// a generator repeat after short periods.
inline std::string imagePattern(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 0x12345678;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

class FirmwareUpdateTest : public LinkTest {
public:
    using State = TonewandFirmwareUpdateState;
    static constexpr const char* kOrigin = "https://updates.test";

    void SetUp() override {
        std::string error;
        auto key = FirmwareSigningKey::make(dir.path() / "key", error);
        // Without a key no test here can run, so the test is skipped with the reason instead of
        // failing.
        if (!key) GTEST_SKIP() << error;
        key_ = *key;
        // With chunks of 240 bytes this makes 83 full chunks and a last one of 80, so the end of
        // the image is a short frame in a short burst.
        setImage(imagePattern(20'000));
    }

    // The image the update host serves, its signature and the manifest that names it.
    void setImage(const std::string& bytes, const std::string& latest = "1.3.0") {
        image_ = bytes;
        const auto file = dir.path() / "served.bin";
        writeFile(file, bytes);
        std::string error;
        auto sig = key_.sign(file, error);
        // A failed ASSERT leaves only this function, so the signature, manifest and routes would
        // keep their former contents.
        ASSERT_TRUE(sig) << error;
        signature_ = *sig;
        latest_ = latest;
        manifest_ = manifestFor(latest, sha256Hex(bytes), static_cast<std::int64_t>(bytes.size()));
        routeAll();
    }
    // Writes its arguments as they are, so a test can build a manifest with a bad digest or size.
    // The default minApp of 0.1 is met by appVersion_ 1.0.0, whereas 1.0.1 is not.
    std::string manifestFor(const std::string& latest, const std::string& digest, std::int64_t size,
                            const std::string& minApp = "0.1") const {
        return R"({"schema":1,"app":{"latest":"9.0","min_supported":"1.0","download_url":"/releases/x.dmg"},)"
               R"("firmware":{"tonewand-v14":{"latest":")" +
               latest + R"(","protocol":5,"min_app":")" + minApp +
               R"(","hardware_revision":14,"flash_url":"/firmware/tonewand/flash.bin","ota":{"url":"/firmware/tonewand/v14/Tonewand-)" +
               latest + R"(.bin","size":)" + std::to_string(size) + R"(,"sha256":")" + digest +
               R"(","signature_url":"/firmware/tonewand/v14/Tonewand-)" + latest + R"(.sig"}}}})";
    }
    // The image and signature paths follow latest_, not the version inside manifest_; setImage
    // keeps the two in step.
    void routeAll() {
        http.routes.clear();
        http.route("GET", std::string(kOrigin) + "/compatibility.json", 200, manifest_);
        http.route("GET", std::string(kOrigin) + "/firmware/tonewand/v14/Tonewand-" + latest_ + ".bin", 200,
                   image_);
        http.route("GET", std::string(kOrigin) + "/firmware/tonewand/v14/Tonewand-" + latest_ + ".sig", 200,
                   std::string(signature_.begin(), signature_.end()));
    }

    TonewandFirmwareUpdater::Options options(HttpClient* client) {
        TonewandFirmwareUpdater::Options o;
        o.http = client;
        // Reads origin_ at each call, so a test can take the update host away after the updater
        // has been built.
        o.updateOrigin = [this]() -> std::optional<std::string> { return origin_; };
        o.publicKey = key_.publicPoint;
        o.applicationVersion = appVersion_;
        o.updatesDirectory = dir.path() / "Updates";
        return o;
    }

    // The link, the updater and a connected stick that has reported its INFO.
    void connectStick(HttpClient* client = nullptr) {
        // The link must exist before the updater, which is built on it.
        make();
        updater = std::make_unique<TonewandFirmwareUpdater>(*link, options(client ? client : &http));
        SimulatedDevice stick = SimulatedDevice::tonewandStick(kTonewandId);
        stick.ota.publicKey = key_.publicPoint;
        stick.maxWriteLength = 185;
        stick.maxWriteLengthWithoutResponse = 244;
        // Runs after the defaults and before the stick is advertised, so a subclass can override
        // what is set above.
        scriptStick(stick);
        sim->addAdvertiser(stick);
        connectThroughScan(kTonewandId);
        // Gives the INFO and the release check that it starts time to finish.
        advance(Millis(1000));
    }
    virtual void scriptStick(SimulatedDevice&) {}

    State state() const { return link->firmwareUpdateState; }
    // Usable only once connectStick has added the stick to the simulator.
    SimulatedOta& ota() { return *sim->ota(kTonewandId); }
    // Advances virtual time until `done` holds (or `limit` passes); returns whether it holds.
    template <typename Pred>
    bool runUntil(Pred done, Millis limit = Millis(60'000), Millis step = Millis(10)) {
        // The condition is tested before each step, so one that already holds costs no virtual
        // time. A larger step runs faster but may notice the change up to one step late.
        for (Millis t{0}; t < limit; t += step) {
            if (done()) return true;
            clock.advance(step);
            pump();
        }
        return done();
    }
    void startAndWaitForTransfer() {
        ASSERT_EQ(state(), State::available);
        updater->startTonewandFirmwareUpdate();
        // Relies on the start call having moved the state to downloading at once; otherwise the
        // wait would end immediately and the next check would fail.
        ASSERT_TRUE(runUntil([&] { return state() != State::downloading; }, Millis(5000)));
        ASSERT_EQ(state(), State::transferring);
    }
    std::vector<std::string> otaLines(const std::string& tag) const {
        return eventsStartingWith("OTA " + tag);
    }
    std::filesystem::path updatesFile(const std::string& suffix) const {
        return dir.path() / "Updates" / ("Tonewand-v" + latest_ + suffix);
    }

    FirmwareSigningKey key_;
    std::string image_, latest_, manifest_;
    std::vector<std::uint8_t> signature_;
    std::optional<std::string> origin_ = std::string(kOrigin);
    std::string appVersion_ = "1.0.0";
    FakeHttpClient http;
    // Declared last and so destroyed first, while http, origin_ and the base fixture's link still
    // exist.
    std::unique_ptr<TonewandFirmwareUpdater> updater;
};

}  // namespace kh::test
