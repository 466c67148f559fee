// The release check (is there a newer image this stick can take?) and the download with its
// verification. Both run as one task at a time; a newer check, a start, a cancel or a reset makes
// the running one stale, and a stale task changes nothing.

#include "updates/firmware/tonewand_firmware_updater.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "device/link/ble_log.h"
#include "device/link/ble_manager.h"
#include "platform/http_client.h"

namespace kh {
namespace {

// Turns an INFO from the stick into an offer, and an accepted offer into a checked image on disk
// ready for transfer. A refresh leads to the check, which fetches the manifest and stores a
// matching entry in otaRelease_. A start needs that entry and the available state, then fetches
// the image and its signature, verifies them and hands over to beginTonewandOTAIfReady. Both
// coroutines share manifestCancel_ and manifestGeneration_, and after each wait they test that the
// object is alive and their generation current before they change state.
constexpr std::size_t kMaxManifestBytes = 1u << 20;
constexpr std::size_t kMaxSignatureBytes = 1024;
// The largest size a 32-bit field can carry: 4294967295 bytes passes the check below, 4294967296
// does not.
constexpr std::int64_t kMaxImageSize = 0xFFFFFFFFll;
// The manifest and the signature end within this however the server paces them; the image at
// the slowest rate the HTTP port accepts for a file, and within five minutes at the least.
constexpr std::chrono::milliseconds kFirmwareDocumentLimit{20'000};
constexpr std::chrono::milliseconds kFirmwareImageLeastLimit{5 * 60 * 1000};

// A transport error takes precedence, because the status means nothing without a complete
// response. With no error and status 503 the text is "bad server response (HTTP 503)".
std::string describe(const HttpResponse& r) {
    if (r.error != HttpError::none) return r.errorText.empty() ? "network error" : r.errorText;
    return "bad server response (HTTP " + std::to_string(r.status) + ")";
}

}  // namespace

// Cancelling aborts the request, and the new generation covers a response that has already arrived
// but whose coroutine has not resumed yet. The token must be replaced as well: the next request
// copies manifestCancel_ and would otherwise start out cancelled.
void TonewandFirmwareUpdater::cancelManifestTask() {
    manifestCancel_.cancel();
    manifestCancel_ = CancelToken();
    manifestGeneration_.next();
    manifestTaskRunning_ = false;
}

// Needs an INFO already stored in otaInfo_, since the check compares the manifest with it. When
// the stick is not eligible, a running update and an earlier failure keep their state, so that a
// refresh does not wipe the failure from the card.
void TonewandFirmwareUpdater::refreshTonewandFirmwareUpdate() {
    const bool eligible = link_.isConnectedTonewand() && link_.hasOtaControlCharacteristic() && otaInfo_ &&
                          infoEligible(*otaInfo_);
    if (eligible) {
        checkTonewandFirmwareRelease();
        return;
    }
    if (isActive(state()) || state() == State::failed) return;
    setState(State::unavailable);
}

void TonewandFirmwareUpdater::checkTonewandFirmwareRelease() {
    if (isActive(state())) return;
    // Must come before the generation is read for runCheck below; a check started earlier then
    // finds itself stale and cannot overwrite the result of this one.
    cancelManifestTask();
    setState(State::checking);
    // The origin is asked for at each check and not stored, so a changed update host takes effect
    // with the next check.
    const auto origin = options_.updateOrigin ? options_.updateOrigin() : std::nullopt;
    if (!origin || !options_.http) {
        // No update host is set: no request, nothing to offer.
        otaRelease_.reset();
        setState(State::unavailable);
        setProgress(std::nullopt);
        return;
    }
    manifestTaskRunning_ = true;
    QCoro::connect(runCheck(manifestGeneration_.current(), *origin + kCompatibilityManifestPath), this,
                   [] {});
}

// The parameters are taken by value because the coroutine outlives the call that started it, and
// references to the caller's temporaries would dangle after the first wait.
QCoro::Task<void> TonewandFirmwareUpdater::runCheck(std::uint64_t generation, std::string url) {
    // Held in the coroutine frame, so it can be tested after the wait without touching this
    // object, which may have been destroyed by then.
    std::weak_ptr<int> alive = alive_;
    HttpRequest request;
    request.url = url;
    request.maxResponseBytes = kMaxManifestBytes;
    boundDocumentExchange(request, kFirmwareDocumentLimit);
    request.cancel = manifestCancel_;
    HttpClient* http = options_.http;
    const HttpResponse response = co_await http->send(std::move(request));
    // The order matters: manifestGeneration_ is a member and may be read only once the object is
    // known to be alive.
    if (alive.expired() || !manifestGeneration_.isCurrent(generation)) co_return;  // stale or cancelled
    manifestTaskRunning_ = false;
    if (response.error == HttpError::cancelled) co_return;
    // A manifest that cannot be fetched or decoded ends in failed, whereas a readable one with
    // nothing suitable ends in unavailable further down. Either way the old offer is dropped, so a
    // start cannot use it.
    auto rejected = [this](const std::string& why) {
        otaRelease_.reset();
        setState(State::failed);
        bleError("Tonewand OTA manifest rejected: " + why);
    };
    if (response.error != HttpError::none || response.status != 200) {
        rejected(describe(response));
        co_return;
    }
    const auto manifest = decodeTonewandCompatibilityManifest(response.body);
    if (!manifest.value) {
        rejected(manifest.error.description + " (" + manifest.error.debugDescription + ")");
        co_return;
    }

    const auto& table = manifest.value->firmware;
    const auto it = table.find(kTonewandFirmwareEntryKey);
    const auto stickVersion = AppVersion::parse(link_.tonewandFirmwareVersion().value_or(""));
    const auto appVersion = AppVersion::parse(options_.applicationVersion);
    // The stick's version and INFO are read after the wait, so they reflect what is known now and
    // not when the request left. This test also guards the dereferences in the next block: a
    // missing entry, INFO or parsable version means no offer.
    bool accepted = it != table.end() && otaInfo_ && stickVersion && appVersion;
    if (accepted) {
        const TonewandFirmwareRelease& entry = it->second;
        // The manifest entry and the stick must agree on hardware and protocol, and both are
        // pinned to the values this code handles. The app version may equal minApp, but the stick
        // must be strictly older than latest: with latest 1.3.0 a stick at 1.2.0 is offered the
        // image, one at 1.3.0 is not.
        accepted = otaInfo_->product == "tonewand" && entry.hardwareRevision == otaInfo_->hardware &&
                   otaInfo_->hardware == 14 && entry.protocolVersion == otaInfo_->protocolVersion &&
                   otaInfo_->protocolVersion == 5 && !(*appVersion < entry.minApp) &&
                   *stickVersion < entry.latest && entry.ota.has_value();
        // A separate step because the artifact may be dereferenced only after has_value() above
        // has held.
        if (accepted) {
            const auto& a = *entry.ota;
            // Sizes travel as 32-bit numbers on the wire: 4 GiB and more cannot be sent.
            accepted = a.size > 0 && a.size <= kMaxImageSize &&
                       TonewandFirmwareRelease::isFirmwarePath(a.url) &&
                       TonewandFirmwareRelease::isFirmwarePath(a.signatureURL) &&
                       TonewandFirmwareRelease::isLowercaseSHA256(a.sha256);
        }
    }
    if (accepted) {
        otaRelease_ = it->second;
        setState(State::available);
    } else {
        otaRelease_.reset();
        setState(State::unavailable);
    }
    setProgress(std::nullopt);
    publish();
}

// Only the path of the reference is used and the host always comes from updateOrigin, so a
// manifest cannot direct the download to another server. Returns nothing when the path is refused
// or no origin is set.
std::optional<std::string> TonewandFirmwareUpdater::trustedFirmwareURL(const std::string& reference) const {
    if (!TonewandFirmwareRelease::isFirmwarePath(reference)) return std::nullopt;
    const auto origin = options_.updateOrigin ? options_.updateOrigin() : std::nullopt;
    if (!origin) return std::nullopt;
    const QUrl url(QString::fromStdString(reference), QUrl::StrictMode);
    return *origin + url.path(QUrl::FullyEncoded).toStdString();
}

// Does nothing unless a release is on offer, a stick is connected and no audio is coming in. Both
// URLs are resolved before anything is changed, so an early return leaves the offer standing.
void TonewandFirmwareUpdater::startTonewandFirmwareUpdate() {
    if (state() != State::available || link_.isReceivingAudio() || !otaRelease_ || !otaRelease_->ota ||
        !connectedID() || !options_.http)
        return;
    const auto imageURL = trustedFirmwareURL(otaRelease_->ota->url);
    const auto signatureURL = trustedFirmwareURL(otaRelease_->ota->signatureURL);
    if (!imageURL || !signatureURL) return;
    // Stops the earlier task and its timers before the counters are cleared, and before the
    // generation for the new download is read below.
    stopOTATasks();
    clearTonewandOTABootVerification();
    cancelPendingTonewandOTAControlWrite();
    setState(State::downloading);
    setProgress(std::nullopt);
    // Everything left from an earlier attempt is cleared here: offsets, window, retry counts and
    // BEGIN fragments. A leftover otaBeginSent_ or offset would make the new image look partly
    // sent.
    otaOffset_ = otaSendOffset_ = 0;
    window_ = {};
    ackRetryPolicy_ = {};
    infoRetryPolicy_ = {};
    otaBeginSent_ = otaFinishSent_ = false;
    otaBeginFragments_.clear();
    otaBeginFragmentIndex_ = 0;
    // Remembers which stick this update belongs to, so that an ABORT can still be recorded for it
    // after the connection is gone.
    link_.otaTargetPeripheralID = *connectedID();
    const auto& artifact = *otaRelease_->ota;
    log("START current=" + link_.tonewandFirmwareVersion().value_or("unknown") +
        " target=" + otaRelease_->latest.description() + " size=" + std::to_string(artifact.size) +
        " sha256=" + artifact.sha256);
    manifestTaskRunning_ = true;
    // The release is copied into the task, because otaRelease_ can be reset while the download is
    // running.
    QCoro::connect(runDownload(manifestGeneration_.current(), *otaRelease_, *imageURL, *signatureURL), this,
                   [] {});
}

// Downloads to a temporary path, verifies that file and then renames it, so the final image path
// receives only bytes that passed verification. The state is tested along with the generation,
// since it can leave downloading during a wait.
QCoro::Task<void> TonewandFirmwareUpdater::runDownload(std::uint64_t generation,
                                                       TonewandFirmwareRelease release, std::string imageURL,
                                                       std::string signatureURL) {
    std::weak_ptr<int> alive = alive_;
    const TonewandFirmwareRelease::OTAArtifact artifact = *release.ota;
    const std::filesystem::path folder = options_.updatesDirectory;
    const std::filesystem::path tmp = downloadPath(release.latest);
    const std::filesystem::path image = imagePath(release.latest);
    const CancelToken cancel = manifestCancel_;
    HttpClient* http = options_.http;
    // Tests alive first, so the captured this is not dereferenced after destruction.
    auto current = [this, alive, generation] {
        return !alive.expired() && manifestGeneration_.isCurrent(generation);
    };
    // A stale task, or one whose state has moved on, reports nothing and leaves the temporary file
    // alone, because a newer download may be using the same path.
    auto fail = [this, &tmp, &current](const std::string& why) {
        if (!current() || state() != State::downloading) return;
        manifestTaskRunning_ = false;
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        setState(State::failed);
        log("FAIL artifact error=" + why);
        bleError("Tonewand OTA artifact rejected: " + why);
    };
    auto cancelledByTask = [this, &current] {
        if (!current()) return;
        log("CANCEL download task");
        if (state() == State::downloading) setState(State::cancelled);
    };

    if (!AppPaths::ensureDir(folder)) {
        fail("The folder " + folder.string() + " couldn't be created.");
        co_return;
    }
    std::error_code ec;
    // Clears what an interrupted download may have left. A missing file is no error here, and ec
    // is not examined.
    std::filesystem::remove(tmp, ec);

    HttpRequest imageRequest;
    imageRequest.url = imageURL;
    // The image may not be larger than the manifest says: the transfer stops right past that size.
    imageRequest.maxResponseBytes = static_cast<std::size_t>(artifact.size);
    boundFileExchange(imageRequest, artifact.size, kFirmwareImageLeastLimit);
    imageRequest.cancel = cancel;
    const HttpResponse imageResponse = co_await http->send(std::move(imageRequest));
    // Comes before the cancel branch because even its log line uses this object.
    if (alive.expired()) co_return;
    if (imageResponse.error == HttpError::cancelled || cancel.cancelled()) {
        if (current())
            cancelledByTask();
        else if (!alive.expired())
            log("CANCEL download task");
        co_return;
    }
    if (!current()) co_return;
    if (imageResponse.error != HttpError::none) {
        fail(imageResponse.error == HttpError::tooLarge ? "The image is larger than the manifest's size."
                                                        : describe(imageResponse));
        co_return;
    }
    log("DOWNLOAD image bytes=" + std::to_string(imageResponse.body.size()));
    if (state() != State::downloading) co_return;
    // The body is written out before the signature is fetched, and verification then reads the
    // file itself, so what is checked is what was stored.
    if (const WriteResult w = writePrivateFileAtomically(tmp, imageResponse.body); !w.ok) {
        fail(w.error);
        co_return;
    }

    HttpRequest signatureRequest;
    signatureRequest.url = signatureURL;
    signatureRequest.maxResponseBytes = kMaxSignatureBytes;
    boundDocumentExchange(signatureRequest, kFirmwareDocumentLimit);
    signatureRequest.cancel = cancel;
    const HttpResponse signatureResponse = co_await http->send(std::move(signatureRequest));
    if (alive.expired()) co_return;
    if (signatureResponse.error == HttpError::cancelled || cancel.cancelled()) {
        if (current())
            cancelledByTask();
        else
            log("CANCEL download task");
        co_return;
    }
    if (!current()) co_return;
    if (signatureResponse.error != HttpError::none) {
        fail(signatureResponse.error == HttpError::tooLarge ? "The signature is larger than 1 KiB."
                                                            : describe(signatureResponse));
        co_return;
    }
    log("DOWNLOAD signature bytes=" + std::to_string(signatureResponse.body.size()));
    if (state() != State::downloading) co_return;

    const OtaBytes signature(signatureResponse.body.begin(), signatureResponse.body.end());
    const TonewandOTAVerification verification =
        TonewandOTAFileVerifier::verify(tmp, artifact.size, artifact.sha256, signature, options_.publicKey);
    if (!verification.ok()) {
        fail(verification.description());
        co_return;
    }
    log("VERIFY artifact=ok");
    // The result in ec is overwritten by the rename, so the test below judges the rename alone.
    std::filesystem::remove(image, ec);
    std::filesystem::rename(tmp, image, ec);
    if (ec) {
        fail(ec.message());
        co_return;
    }
    manifestTaskRunning_ = false;
    // The image path, signature and target version are set before the state becomes transferring
    // and the transfer begins. The target version is also what the INFO after the reboot is
    // compared with.
    otaImageURL_ = image;
    otaSignature_ = signature;
    otaTargetVersion_ = release.latest;
    setProgress(0.0);
    setState(State::transferring);
    beginTonewandOTAIfReady();
}

}  // namespace kh
