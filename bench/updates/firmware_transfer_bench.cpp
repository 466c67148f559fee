// A 1 MiB firmware image sent to the simulated stick in real time: 240-byte chunks (a write limit
// without response of 244) and a 30 ms acknowledgement delay. The protocol's ceiling is one burst
// of 8 frames per acknowledgement, 1920 bytes per 30 ms (about 64 KB/s, 16.4 s for 1 MiB); the
// figure to watch is the time from `transferring` to FINISH (counter "ceiling_ratio", target <= 1.1).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <filesystem>
#include <memory>

#include "base/clock.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/sim/device_simulator.h"
#include "platform/fake/fake_http_client.h"
#include "updates/firmware/tonewand_firmware_updater.h"
#include "updates/tonewand_ota_file_verifier.h"

namespace {

using namespace kh;
using State = TonewandFirmwareUpdateState;

// The simulated stick and the remembered device in the settings both use this id; they must match
// for the reconnect to find the stick.
const std::string kStick = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B0B5";
const std::string kOrigin = "https://updates.bench";

// publicPoint is the encoded EC point and signature the DER-encoded ECDSA signature over SHA-256,
// both as raw bytes.
struct Signing {
    std::vector<std::uint8_t> publicPoint;
    std::vector<std::uint8_t> signature;
};

// A throw-away key made for this run, and the image's signature.
Signing sign(const std::string& image) {
    Signing out;
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    std::size_t n = 0;
    // Called first without a buffer to learn the length, then again to fill it; an uncompressed
    // P-256 point takes 65 bytes.
    EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", nullptr, 0, &n);
    out.publicPoint.resize(n);
    EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", out.publicPoint.data(), n, &n);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    std::size_t sigLen = 0;
    // Without a buffer this gives only the largest possible length. The real DER signature can be
    // a few bytes shorter, so the second call updates sigLen and the vector is cut to it.
    EVP_DigestSign(ctx, nullptr, &sigLen, reinterpret_cast<const unsigned char*>(image.data()), image.size());
    out.signature.resize(sigLen);
    EVP_DigestSign(ctx, out.signature.data(), &sigLen, reinterpret_cast<const unsigned char*>(image.data()),
                   image.size());
    out.signature.resize(sigLen);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return out;
}

void BM_OneMebibyteToTheStick(benchmark::State& st) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kh-firmware-bench";
    std::filesystem::create_directories(dir);
    DeviceEventLog::overridePathForTesting(dir / "ble-events.log");
    std::string image(1u << 20, '\0');
    // The pattern is the same in every run, and the shifted term changes every 128 bytes so that
    // blocks differ: byte 0 is 0x00 and byte 128 is 0x80 ^ 1 = 0x81.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 131) ^ (i >> 7));
    const Signing signing = sign(image);
    std::array<std::uint8_t, 32> digest{};
    unsigned int dn = 0;
    EVP_Digest(image.data(), image.size(), digest.data(), &dn, EVP_sha256(), nullptr);
    const std::string hex = TonewandOTAFileVerifier::hexText(digest.data(), 32);
    // The size is written out as 1048576 and has to change together with the image's length above;
    // the hash is computed from the image.
    const std::string manifest =
        R"({"firmware":{"tonewand-v14":{"latest":"1.3.0","protocol":5,"min_app":"0.1","hardware_revision":14,)"
        R"("flash_url":"/f","ota":{"url":"/firmware/tonewand/a.bin","size":1048576,"sha256":")" +
        hex + R"(","signature_url":"/firmware/tonewand/a.sig"}}}})";

    for (auto _ : st) {
        auto clock = makeSystemClock();
        SettingsStore settings{std::filesystem::path{}};
        auto central = std::make_unique<DeviceSimulator>(*clock);
        // The plain pointer is taken before the simulator's ownership passes to link, and may be
        // used only while link lives.
        DeviceSimulator* sim = central.get();
        BLEManager link(std::move(central), settings, *clock, BLEManager::Options{});
        FakeHttpClient http;
        http.route("GET", kOrigin + "/compatibility.json", 200, manifest);
        http.route("GET", kOrigin + "/firmware/tonewand/a.bin", 200, image);
        // Built from iterators rather than a C string, so zero bytes in the signature are kept.
        http.route("GET", kOrigin + "/firmware/tonewand/a.sig", 200,
                   std::string(signing.signature.begin(), signing.signature.end()));
        TonewandFirmwareUpdater::Options options;
        options.http = &http;
        options.updateOrigin = [] { return std::optional<std::string>(kOrigin); };
        options.publicKey = signing.publicPoint;
        options.applicationVersion = "1.0.0";
        options.updatesDirectory = dir / "Updates";
        TonewandFirmwareUpdater updater(link, options);
        SimulatedDevice stick = SimulatedDevice::tonewandStick(kStick);
        // The stick gets the same public key as the updater, so one signature serves both ends.
        stick.ota.publicKey = signing.publicPoint;
        stick.ota.ackDelay = Millis(30);
        stick.maxWriteLengthWithoutResponse = 244;
        sim->addAdvertiser(stick);
        // reconnectRemembered takes no device, so the id and name have to be in the settings
        // before it is called.
        settings.set("lastConnectedBLEDeviceUUID", kStick);
        settings.set("lastConnectedBLEDeviceName", stick.name);
        link.reconnectRemembered();
        // Runs the event loop in slices of up to 5 ms until the condition holds or the time is up.
        // The condition is evaluated once more for the result, so one that comes true in the last
        // slice still counts.
        auto spinUntil = [&](auto done, int ms) {
            QElapsedTimer t;
            t.start();
            while (!done() && t.elapsed() < ms)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return done();
        };
        // Leaving by break rather than return still reaches the clean-up after the loop.
        if (!spinUntil([&] { return link.firmwareUpdateState == State::available; }, 10'000)) {
            st.SkipWithError("the stick was not offered the update");
            break;
        }
        updater.startTonewandFirmwareUpdate();
        // The stopwatch starts after this wait, so connecting, the offer and whatever else
        // precedes the transferring state stay out of the figure.
        spinUntil([&] { return link.firmwareUpdateState == State::transferring; }, 10'000);
        QElapsedTimer transfer;
        transfer.start();
        if (!spinUntil([&] { return link.firmwareUpdateState != State::transferring; }, 60'000)) {
            st.SkipWithError("the transfer did not finish");
            break;
        }
        const double seconds = double(transfer.nsecsElapsed()) / 1e9;
        st.SetIterationTime(seconds);
        // 1,048,576 / 1920 is 546.13 bursts, times 0.030 s gives 16.384 s; the target ratio of 1.1
        // therefore allows about 18.0 s. At the ceiling KB_per_s, in units of 1000 bytes, reads
        // 64.
        const double ceiling = double(image.size()) / 1920.0 * 0.030;
        st.counters["transfer_s"] = seconds;
        st.counters["ceiling_s"] = ceiling;
        st.counters["ceiling_ratio"] = seconds / ceiling;
        st.counters["KB_per_s"] = double(image.size()) / 1000.0 / seconds;
    }
    // The log's path is changed back before the folder it pointed into is removed.
    DeviceEventLog::overridePathForTesting({});
    std::filesystem::remove_all(dir);
}
// One pass takes over 16 s of real time, hence a single iteration.
BENCHMARK(BM_OneMebibyteToTheStick)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
