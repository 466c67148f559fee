/*
 * Holds the editable fast-LLM fields for QML and moves them between the settings, the credential
 * store and a connection test. loadOnce() starts a coroutine that fills the fields, and every save
 * ends in saveNow(), which a test also awaits before it sends its request. keyKnown_ and
 * keyEdited_ together decide whether a save may touch the stored key. generation_ is raised by
 * reset(), so that a load or test begun earlier can tell that its result is outdated.
 */
#include "ui/settings/fast_llm_section_model.h"

#include <QUrl>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "recognition_boost/deepseek_post_processor.h"

namespace kh {

namespace {
constexpr const char* kBaseURLKey = "deepseekBaseURL";
constexpr const char* kModelKey = "deepseekModel";
constexpr const char* kTimeoutKey = "deepseekTimeoutSeconds";

std::string trimmed(const QString& s) {
    return trimWhitespaceAndNewlines(s.toStdString());
}
}  // namespace

FastLLMSectionModel::FastLLMSectionModel(SettingsStore& settings, CredentialStore* credentials,
                                         HttpClient* http, QObject* parent)
    : QObject(parent), settings_(settings), credentials_(credentials), http_(http) {
    // Gives the view the stored address, model and time-out at once; the key stays empty until
    // loadOnce() has read it.
    readStoredFields();
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        // No value changes here, but the placeholder, the test title and the time-out text are
        // translated when read, so their notify signals have to fire. A status line already set
        // keeps the language it was written in.
        ++languageRevision_;
        emit languageRevisionChanged();
        emit stateChanged();
        emit fieldsChanged();
    });
}

FastLLMSectionModel::~FastLLMSectionModel() = default;

void FastLLMSectionModel::setApiKey(const QString& key) {
    if (key == apiKey_) return;
    apiKey_ = key;
    // Clearing the field counts as an edit too: saveNow() then no longer takes the path that
    // leaves the stored key alone.
    keyEdited_ = true;
    emit fieldsChanged();
    // canTest and keyPlaceholder depend on the key but are notified by stateChanged.
    emit stateChanged();
}

void FastLLMSectionModel::readStoredFields() {
    baseURL_ = toQString(settings_.stringValue(kBaseURLKey, FastLLMConfiguration::defaultBaseURL));
    model_ = toQString(settings_.stringValue(kModelKey, FastLLMConfiguration::defaultModel));
    // The field holds whole seconds: a stored 6.5 that passes the clamp is rounded to 7.
    timeoutSeconds_ = static_cast<int>(std::lround(FastLLMConfiguration::clampTimeout(
        settings_.doubleValue(kTimeoutKey, FastLLMConfiguration::defaultTimeoutSeconds))));
}

void FastLLMSectionModel::setBaseURL(const QString& url) {
    if (url == baseURL_) return;
    baseURL_ = url;
    // Stored as edited once it is an address the key may go to; a half-typed one is held here
    // (the others who read the setting would send the key to it).
    if (editsStoredAtOnce_ && isAcceptableBaseURL(trimmed(url)))
        settings_.set(kBaseURLKey, url.toStdString());
    emit fieldsChanged();
}

void FastLLMSectionModel::setModel(const QString& model) {
    if (model == model_) return;
    model_ = model;
    if (editsStoredAtOnce_) settings_.set(kModelKey, model.toStdString());
    emit fieldsChanged();
}

void FastLLMSectionModel::setTimeoutSeconds(int seconds) {
    // Clamped before the comparison, so a request for 20 with the field at 15 stores nothing and
    // emits nothing.
    seconds = std::clamp(seconds, 2, 15);
    if (seconds == timeoutSeconds_) return;
    timeoutSeconds_ = seconds;
    if (editsStoredAtOnce_) settings_.set(kTimeoutKey, static_cast<double>(seconds));
    emit fieldsChanged();
}

bool FastLLMSectionModel::canTest() const {
    return !isTesting_ && !trimmed(apiKey_).empty();
}

QString FastLLMSectionModel::keyPlaceholder() const {
    // The warning waits for a finished load, since before that an unknown key only means that
    // nothing has been read yet.
    if (loaded_ && !keyKnown_ && !keyEdited_)
        return toQString(AppL10n::tr("API Key（未能读取已保存的密钥）"));
    return QStringLiteral("API Key");
}

QString FastLLMSectionModel::testTitle() const {
    return toQString(AppL10n::tr(isTesting_ ? "测试中..." : "测试连接"));
}

// The number is put in after the translation, so a translation has to keep the literal %lld.
QString FastLLMSectionModel::timeoutText() const {
    // Whole seconds, e.g. "6s".
    return toQString(AppL10n::tr("%llds")).replace(QStringLiteral("%lld"), QString::number(timeoutSeconds_));
}

QVariantMap FastLLMSectionModel::texts() const {
    return {{QStringLiteral("title"), toQString(AppL10n::tr("快速 LLM 配置"))},
            {QStringLiteral("note"),
             toQString(AppL10n::tr(
                 "供 Prompt 智能推荐、输入助理和识别校对共用。使用相关高级功能前需要先完成配置。"))},
            {QStringLiteral("timeout"), toQString(AppL10n::tr("超时"))},
            // The slider's accessible name: its value is a number of seconds.
            {QStringLiteral("timeoutName"), toQString(AppL10n::tr("超时（秒）"))},
            {QStringLiteral("save"), toQString(AppL10n::tr("保存"))}};
}

bool FastLLMSectionModel::isAcceptableBaseURL(const std::string& url) {
    if (!FastLLMClient::endpointURL(url)) return false;
    // StrictMode makes QUrl report malformed text as invalid, where its default tolerant mode
    // would repair some mistakes.
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    return parsed.isValid() && parsed.userInfo().isEmpty() && !parsed.host().isEmpty();
}

FastLLMConfiguration FastLLMSectionModel::fields() const {
    FastLLMConfiguration c;
    c.apiKey = apiKey_.toStdString();
    c.baseURL = baseURL_.toStdString();
    c.model = model_.toStdString();
    c.timeoutSeconds = timeoutSeconds_;
    return c;
}

void FastLLMSectionModel::setStatus(const std::string& text) {
    statusText_ = toQString(text);
    emit stateChanged();
}

void FastLLMSectionModel::setTesting(bool testing) {
    if (testing == isTesting_) return;
    isTesting_ = testing;
    emit stateChanged();
}

void FastLLMSectionModel::loadOnce() {
    // loading_ covers the time until the coroutine ends, when loaded_ is still false; without it a
    // second call would start a second load.
    if (loaded_ || loading_) return;
    loading_ = true;
    QCoro::connect(loadTask(), this, [] {});
}

QCoro::Task<void> FastLLMSectionModel::loadTask() {
    const std::uint64_t generation = generation_;
    FastLLMKeySource source = FastLLMKeySource::none;
    const FastLLMConfiguration stored = co_await FastLLMConfiguration::load(settings_, credentials_, &source);
    // A key found by the load is known. Without one, a null or unavailable store leaves this
    // false, which later makes saveNow() keep its hands off the stored key.
    bool known = source != FastLLMKeySource::none;
    if (!known && credentials_ && co_await credentials_->available()) {
        // No key anywhere: known only when the store answered that it has none.
        const CredentialRead read = co_await credentials_->read(CredentialAccounts::fastLLMApiKey);
        known = read.status == CredentialStatus::notFound || read.status == CredentialStatus::ok;
    }
    // A load begun at generation 0 that resumes after a reset() finds 1 and leaves. It does not
    // clear loading_, which may by then belong to a newer load.
    if (generation != generation_) co_return;
    loading_ = false;
    // A key typed while the store was being read wins over the stored one.
    if (!keyEdited_) apiKey_ = toQString(stored.apiKey);
    keyKnown_ = known;
    baseURL_ = toQString(stored.baseURL);
    model_ = toQString(stored.model);
    timeoutSeconds_ =
        static_cast<int>(std::lround(FastLLMConfiguration::clampTimeout(stored.timeoutSeconds)));
    // The settings hold the effective values from now on, defaults included.
    settings_.set(kBaseURLKey, stored.baseURL);
    settings_.set(kModelKey, stored.model);
    settings_.set(kTimeoutKey, FastLLMConfiguration::clampTimeout(stored.timeoutSeconds));
    // Set before the signals, so bindings that read loaded or the placeholder see the finished
    // state.
    loaded_ = true;
    emit fieldsChanged();
    emit stateChanged();
}

void FastLLMSectionModel::save(bool showStatus) {
    QCoro::connect(saveNow(showStatus ? SaveReport::saved : SaveReport::none), this, [](bool) {});
}

void FastLLMSectionModel::saveSwitchingProofreadingOn() {
    QCoro::connect(saveNow(SaveReport::savedProofreadingOn), this, [](bool) {});
}

QCoro::Task<bool> FastLLMSectionModel::saveNow(SaveReport report) {
    const bool showStatus = report != SaveReport::none;
    // Copied before the first wait, so edits made while the key is being stored are not part of
    // this save.
    const FastLLMConfiguration edited = fields();
    const std::string base = trimWhitespaceAndNewlines(edited.baseURL);
    // An empty address is let through: it makes the configuration incomplete, not the save
    // invalid.
    if (!base.empty() && !isAcceptableBaseURL(base)) {
        setStatus(AppL10n::tr("Base URL 需以 https:// 开头（本机地址可用 http://）"));
        // Each way out of this method emits saved(), failures included: it says that the save has
        // ended, not that it worked.
        emit saved();
        co_return false;
    }
    if (!keyKnown_ && !keyEdited_) {
        // The stored key was never read: keep it, write the rest.
        settings_.set(kBaseURLKey, base);
        settings_.set(kModelKey, trimWhitespaceAndNewlines(edited.model));
        // This path leaves the proofreading switch as it was, since without the key nobody can
        // tell here whether the configuration is complete.
        settings_.set(kTimeoutKey, FastLLMConfiguration::clampTimeout(edited.timeoutSeconds));
        if (showStatus) setStatus(AppL10n::tr("已保存（未能读取的 API Key 保持不变）"));
        emit saved();
        co_return true;
    }
    const bool keyStored = co_await edited.save(settings_, credentials_);
    // A false result is a failure only when there is a key to lose. With an empty key the save
    // goes on and, being incomplete, switches proofreading off.
    if (!keyStored && !trimWhitespaceAndNewlines(edited.apiKey).empty()) {
        // Proofreading is not switched on with a key that is gone at the next start.
        if (!edited.isConfigured()) settings_.set(kProofreadingKey, false);
        setStatus(AppL10n::tr("API Key 未能保存：系统密钥环不可用"));
        emit saved();
        co_return false;
    }
    // A complete configuration switches proofreading on, an incomplete one off.
    settings_.set(kProofreadingKey, edited.isConfigured());
    // From here on the field counts as the stored key, so later saves take the full path without a
    // new edit.
    keyKnown_ = true;
    // An incomplete configuration falls through to the plain message, because proofreading was not
    // switched on.
    if (report == SaveReport::savedProofreadingOn && edited.isConfigured())
        setStatus(AppL10n::tr("已保存并开启识别校对"));
    else if (showStatus)
        setStatus(AppL10n::tr("已保存"));
    emit saved();
    co_return true;
}

void FastLLMSectionModel::test() {
    if (isTesting_) return;
    if (trimmed(apiKey_).empty()) {
        setStatus(AppL10n::tr("未配置 API Key"));
        emit testFinished(false);
        return;
    }
    // Set before the coroutine starts, so a second call returns at the check above.
    setTesting(true);
    setStatus(AppL10n::tr("检测中..."));
    QCoro::connect(testTask(generation_), this, [] {});
}

QCoro::Task<void> FastLLMSectionModel::testTask(std::uint64_t generation) {
    // SaveReport::none silences only the success message: a failed save still puts its reason in
    // the status line, and the test ends there.
    const bool stored = co_await saveNow(SaveReport::none);
    if (!stored || !http_) {
        if (generation == generation_) setTesting(false);
        emit testFinished(false);
        co_return;
    }
    FastLLMConfiguration c = fields();
    c.apiKey = trimWhitespaceAndNewlines(c.apiKey);
    c.baseURL = trimWhitespaceAndNewlines(c.baseURL);
    c.model = trimWhitespaceAndNewlines(c.model);
    c.timeoutSeconds = FastLLMConfiguration::clampTimeout(c.timeoutSeconds);
    std::string outcome;
    bool passed = false;
    // A std::exception from the request becomes status text here, so the code below still clears
    // the testing flag and reports the end.
    try {
        DeepSeekPostProcessor proofreader(c, *http_);
        const DeepSeekPolishResult result = co_await proofreader.polish(AppL10n::tr(kTestSentence));
        outcome = AppL10n::tr("连接成功 %@ms", static_cast<long long>(result.elapsedMs));
        passed = true;
    } catch (const std::exception& error) {
        outcome = AppL10n::tr("连接失败: %@", DeepSeekPostProcessor::describe(error));
    }
    // The save at the start of the test set the proofreading switch; its outcome leaves it.
    if (generation == generation_) {
        setStatus(outcome);
        setTesting(false);
    }
    // Emitted even when a reset() made the result outdated, so whoever waits for the end is not
    // left waiting; only the status and the flag are left untouched then.
    emit testFinished(passed);
}

void FastLLMSectionModel::reset() {
    // Nothing is cancelled: a load or test under way runs on, but finds its number outdated when
    // it resumes.
    ++generation_;
    apiKey_.clear();
    readStoredFields();
    loaded_ = false;
    // Cleared even if an old load is still waiting, so the next loadOnce() can start at once.
    loading_ = false;
    keyKnown_ = false;
    keyEdited_ = false;
    isTesting_ = false;
    statusText_.clear();
    emit fieldsChanged();
    emit stateChanged();
}

}  // namespace kh
