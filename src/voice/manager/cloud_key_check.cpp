/*
 * Runs one validation of the cloud keys through a temporary client and turns its outcome into four
 * settings: status, message and two fingerprints. The display text is worked out from those
 * settings and the current keys on each call, so nothing is cached in the object. Comparing
 * fingerprints shows whether a stored result still belongs to the present keys.
 */
#include "voice/manager/cloud_key_check.h"

#include "asr/asr_error.h"
#include "asr/doubao_settings.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "l10n/transport_error_text.h"
#include "voice/manager/with_timeout.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>

namespace kh {

namespace {
// Gives a task without a result the bool that withTimeout<bool> waits for. An exception from the
// check passes through the co_await, so true is reached only on success.
QCoro::Task<bool> validated(QCoro::Task<void> check) {
    co_await check;
    co_return true;
}
}  // namespace

std::optional<DoubaoConfigCheckStatus> doubaoConfigCheckStatusFromRaw(std::string_view raw) {
    if (raw == "unchecked") return DoubaoConfigCheckStatus::unchecked;
    if (raw == "success") return DoubaoConfigCheckStatus::success;
    if (raw == "failed") return DoubaoConfigCheckStatus::failed;
    return std::nullopt;
}

// The digest buffer has room for the largest hash; `length`, filled in by EVP_Digest, says how
// many bytes count. Trimming first means that surrounding blanks do not make a key look changed.
std::string doubaoKeyFingerprint(std::string_view key) {
    const std::string trimmed = doubao::trimKey(key);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(trimmed.data(), trimmed.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        char buf[3];
        // The padding keeps two digits for each byte: 0x0a gives "0a", not "a". The third char of
        // the buffer holds the terminator.
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

// Rethrows the stored exception to choose the text by its type. A null pointer, or a type not
// caught by name, ends at the general text on the last line.
std::string friendlyDoubaoConfigError(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ASRError& e) {
        switch (e.kind()) {
            case ASRError::Kind::missingCredentials:
                return AppL10n::tr("请填写 App Key 和 Access Key");
            case ASRError::Kind::serverError:
                return AppL10n::tr("服务返回错误 code: %@", std::to_string(e.code()));
            default: {
                const std::string description = e.message();
                return description.empty() ? AppL10n::tr("配置检测失败") : description;
            }
        }
    } catch (const ASRConnectionError& e) {
        // What the connection met (a name that does not resolve, a refusal, an untrusted
        // certificate) follows the summary, so the line tells the keys apart from the network.
        return withReason(AppL10n::tr("连接或鉴权失败，请检查密钥和 ASR 资源授权"),
                          transportErrorText(e.transportFailure()));
    } catch (...) {
    }
    return AppL10n::tr("连接或鉴权失败，请检查密钥和 ASR 资源授权");
}

CloudKeyCheck::CloudKeyCheck(SettingsStore& settings, std::function<doubao::Keys()> keys)
    : settings_(settings), keys_(std::move(keys)) {}

// A setting that was never written reads as unchecked. An unknown stored word gives nullopt, which
// the display text treats like unchecked.
std::optional<DoubaoConfigCheckStatus> CloudKeyCheck::status() const {
    return doubaoConfigCheckStatusFromRaw(settings_.stringValue(kStatusKey, "unchecked"));
}

bool CloudKeyCheck::isDoubaoConfigComplete() const {
    const doubao::Keys k = keys_ ? keys_() : doubao::Keys{};
    return !doubao::trimKey(k.appKey).empty() && !doubao::trimKey(k.accessKey).empty();
}

bool CloudKeyCheck::isDoubaoConfigChangedSinceCheck() const {
    const auto s = status();
    if (s != DoubaoConfigCheckStatus::success && s != DoubaoConfigCheckStatus::failed) return false;
    // Besides ruling out missing keys, this proves that `keys_` is callable, which the next line
    // relies on.
    if (!isDoubaoConfigComplete()) return false;
    const doubao::Keys k = keys_();
    return settings_.stringValue(kAppFingerprintKey) != doubaoKeyFingerprint(k.appKey) ||
           settings_.stringValue(kAccessFingerprintKey) != doubaoKeyFingerprint(k.accessKey);
}

// The order matters: missing keys and then changed keys are reported ahead of the stored outcome,
// because that outcome says nothing about them.
std::string CloudKeyCheck::doubaoConfigCheckDisplayText() const {
    if (!isDoubaoConfigComplete()) return AppL10n::tr("未配置完整");
    if (isDoubaoConfigChangedSinceCheck()) return AppL10n::tr("配置已变更，建议重新检测");
    const auto s = status();
    if (s == DoubaoConfigCheckStatus::success) return AppL10n::tr("配置可用");
    if (s == DoubaoConfigCheckStatus::failed) {
        const std::string message = settings_.stringValue(kMessageKey);
        // A stored text that blames only the network is shown as the wider one, which names the
        // keys and the authorisation too.
        if (message == AppL10n::tr("网络连接失败，请检查网络"))
            return AppL10n::tr("连接或鉴权失败，请检查密钥和 ASR 资源授权");
        if (!message.empty()) return message;
        return AppL10n::tr("配置检测失败");
    }
    return AppL10n::tr("未检测");
}

QCoro::Task<void> CloudKeyCheck::validateDoubaoConfiguration() {
    const doubao::Keys current = keys_ ? keys_() : doubao::Keys{};
    const std::string appKey = doubao::trimKey(current.appKey);
    const std::string accessKey = doubao::trimKey(current.accessKey);
    if (appKey.empty() || accessKey.empty()) co_return;

    DoubaoClientConfig config;
    config.appKey = appKey;
    config.accessKey = accessKey;
    config.enablePunc = settings_.boolValue("enablePunctuation", true);
    config.enableDDC = settings_.boolValue("doubaoEnableDDC", false);
    config.enableITN = settings_.boolValue("doubaoEnableITN", true);
    DoubaoASRClient client(std::move(config), doubao::DoubaoSettings(settings_).endpoints());
    if (configureClientForTesting) configureClientForTesting(client);

    // The client has no limit of its own: a service that never answers fails the check after
    // 15 s, and the connection is cancelled.
    std::exception_ptr failure;
    // The lambda borrows the client, which lives in this coroutine's frame across the wait.
    std::function<QCoro::Task<bool>()> check = [&client] {
        return validated(client.validateConfiguration());
    };
    try {
        co_await withTimeout<bool>(Clock::instance(), kCheckSeconds, std::move(check));
    } catch (...) {
        // The exception is kept instead of passed on, so a failed check stores its outcome just as
        // a successful one does.
        failure = std::current_exception();
        client.cancel();
    }
    settings_.set(kStatusKey, failure ? "failed" : "success");
    settings_.set(kMessageKey, failure ? friendlyDoubaoConfigError(failure) : AppL10n::tr("配置可用"));
    // These are the copies taken before the wait, not the current keys. If the user edits a key
    // during the check, the fingerprints differ and the page asks for a new check.
    settings_.set(kAppFingerprintKey, doubaoKeyFingerprint(appKey));
    settings_.set(kAccessFingerprintKey, doubaoKeyFingerprint(accessKey));
    // Runs after all four writes, so a listener that reads the settings sees one complete result.
    if (changed) changed();
}

}  // namespace kh
