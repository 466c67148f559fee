// Credential store over qtkeychain (Secret Service / KWallet). No plaintext fallback: when no
// backend answers, every operation reports `unavailable`. Secret values are never logged.

#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>
#include <QCoro/QCoroSignal>

#include <chrono>
#include <optional>

#include "base/debug_log.h"
#include "platform/credential_store.h"
#include "platform/linux/keychain_status.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "com.brightmoor.KestreliaHost";
constexpr const char* kProbeAccount = "kh.availability-probe";
// A backend that does not answer in time is treated as absent; the probe is repeated later. A
// missing Secret Service is told at once by the bus, so the wait only ever holds for one that is
// there and slow (a loaded machine's first request, a service still starting): as long as the
// bus's own reply limit, never shorter, or a slow keyring would be taken for none at all.
constexpr auto kProbeTimeout = 25s;
// Operations may wait for the user to unlock the keyring.
constexpr auto kOperationTimeout = 60s;

struct JobOutcome {
    bool timedOut = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
    QByteArray data;  // read jobs only
};

// Runs `job` (owned here) and waits for it at most `timeout`. A job that is still running at the
// time-out is left to finish on its own and deletes itself then.
QCoro::Task<JobOutcome> runJob(QKeychain::Job* job, std::chrono::milliseconds timeout) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QPointer<QKeychain::Job> guard(job);
    job->start();
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    JobOutcome outcome;
    if (!finished.has_value() || !guard) {
        outcome.timedOut = true;
        if (guard) QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        co_return outcome;
    }
    outcome.error = job->error();
    outcome.errorText = job->errorString();
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job)) outcome.data = read->textData().toUtf8();
    job->deleteLater();
    co_return outcome;
}

class KeychainCredentialStore final : public CredentialStore {
public:
    QCoro::Task<bool> available() override {
        if (available_.has_value()) co_return *available_;
        auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
        job->setKey(QString::fromLatin1(kProbeAccount));
        const JobOutcome outcome = co_await runJob(job, kProbeTimeout);
        if (outcome.timedOut) {
            debugLog("[Keychain] credential store did not answer in time; treated as unavailable");
            co_return false;
        }
        const CredentialStatus status = keychainStatus(outcome.error);
        const bool ok = status == CredentialStatus::ok || status == CredentialStatus::notFound;
        available_ = ok;
        if (!ok) debugLog("[Keychain] credential store unavailable: " + outcome.errorText.toStdString());
        co_return ok;
    }

    QCoro::Task<CredentialRead> read(std::string account) override {
        CredentialRead result;
        if (!co_await available()) {
            result.status = CredentialStatus::unavailable;
            result.error = "credential store not available";
            co_return result;
        }
        auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
        job->setKey(QString::fromStdString(account));
        const JobOutcome outcome = co_await runJob(job, kOperationTimeout);
        result.status = outcome.timedOut ? CredentialStatus::unavailable : keychainStatus(outcome.error);
        if (result.status == CredentialStatus::ok) {
            result.value =
                std::string(outcome.data.constData(), static_cast<std::size_t>(outcome.data.size()));
        } else if (result.status != CredentialStatus::notFound) {
            result.error =
                outcome.timedOut ? "credential store did not answer" : outcome.errorText.toStdString();
        }
        co_return result;
    }

    QCoro::Task<CredentialWrite> write(std::string account, std::string secret) override {
        CredentialWrite result;
        if (!co_await available()) {
            result.status = CredentialStatus::unavailable;
            result.error = "credential store not available";
            co_return result;
        }
        auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kService));
        job->setKey(QString::fromStdString(account));
        job->setTextData(QString::fromUtf8(secret.data(), static_cast<qsizetype>(secret.size())));
        const JobOutcome outcome = co_await runJob(job, kOperationTimeout);
        result.status = outcome.timedOut ? CredentialStatus::unavailable : keychainStatus(outcome.error);
        if (result.status != CredentialStatus::ok)
            result.error =
                outcome.timedOut ? "credential store did not answer" : outcome.errorText.toStdString();
        co_return result;
    }

    QCoro::Task<CredentialWrite> remove(std::string account) override {
        CredentialWrite result;
        if (!co_await available()) {
            result.status = CredentialStatus::unavailable;
            result.error = "credential store not available";
            co_return result;
        }
        auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kService));
        job->setKey(QString::fromStdString(account));
        const JobOutcome outcome = co_await runJob(job, kOperationTimeout);
        result.status = outcome.timedOut ? CredentialStatus::unavailable : keychainStatus(outcome.error);
        if (result.status == CredentialStatus::notFound)
            result.status = CredentialStatus::ok;  // already gone
        if (result.status != CredentialStatus::ok)
            result.error =
                outcome.timedOut ? "credential store did not answer" : outcome.errorText.toStdString();
        co_return result;
    }

private:
    std::optional<bool> available_;  // set once a backend gave a definite answer
};

}  // namespace

CredentialStatus keychainStatus(QKeychain::Error error) {
    switch (error) {
        case QKeychain::NoError:
            return CredentialStatus::ok;
        case QKeychain::EntryNotFound:
            return CredentialStatus::notFound;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
        case QKeychain::AccessDenied:
            return CredentialStatus::unavailable;
        case QKeychain::AccessDeniedByUser:
        case QKeychain::CouldNotDeleteEntry:
        case QKeychain::OtherError:
            return CredentialStatus::failed;
    }
    return CredentialStatus::failed;
}

std::unique_ptr<CredentialStore> makeCredentialStore() {
    return std::make_unique<KeychainCredentialStore>();
}

}  // namespace kh
