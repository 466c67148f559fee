/*
 * Backs the general settings page by reading each shown value from the settings store or a
 * handed-in service whenever a getter runs, so little state lives here: the login switch, the open
 * explanation and the pending picker focus. Setters check the new value, write it to its owner and
 * let views read again on valuesChanged, which also follows store changes, history changes and a
 * new language. Login and language changes are put off with a zero timer until the calling handler
 * has returned. Only the settings service is used without a null check; without one of the others,
 * the control concerned does less or shows a fallback.
 */
#include "ui/settings/general_page_model.h"

#include <QColor>
#include <QPointer>
#include <QTimer>

#include "base/ids_time.h"
#include "base/settings.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language_settings.h"
#include "l10n/language_change.h"
#include "platform/login_item.h"
#include "routing/fallback_toast_center.h"

namespace kh {

namespace {
constexpr const char* kAnalyticsKey = "analyticsEnabled";
constexpr const char* kAgentKey = "claudeIntegrationEnabled";
constexpr const char* kOverlayModeKey = "overlayMode";
constexpr const char* kFontScaleKey = "overlayFontScale";
constexpr const char* kMaxRecordsKey = "maxHistoryRecords";
// Stands in as the limit when the stored one is missing, negative or not an integer; see
// currentLimit.
constexpr std::int64_t kDefaultLimit = 200;

// chosen and languageIndex look the entry up again under "value", so the key must stay the same in
// all three places.
QVariantMap option(const QVariant& value, const QString& label) {
    return {{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
}
// The stored value (or the default) when it is one of `options`, else none.
QVariant chosen(const Json& value, const QVariantList& options) {
    // The type of the option decides how the stored value is compared. A double option takes any
    // JSON number, so a stored integer 2 selects 2.0, while an int option needs a JSON integer, so
    // a stored 200.0 does not select 200. The option's own value is returned, which gives the view
    // the exact type it has in its list.
    for (const QVariant& o : options) {
        const QVariant v = o.toMap().value(QStringLiteral("value"));
        if (v.typeId() == QMetaType::QString && value.is_string() &&
            value.get<std::string>() == v.toString().toStdString())
            return v;
        if (v.typeId() == QMetaType::Double && value.is_number() && value.get<double>() == v.toDouble())
            return v;
        if (v.typeId() == QMetaType::Int && value.is_number_integer() &&
            value.get<std::int64_t>() == v.toInt())
            return v;
    }
    // An invalid QVariant: the view selects nothing, and the setters test isNull on it to turn a
    // value down.
    return {};
}
}  // namespace

GeneralPageModel::GeneralPageModel(GeneralPageServices services, QObject* parent)
    : QObject(parent), s_(std::move(services)) {
    readLoginStatus();
    // The setters for overlay mode, font scale and record limit emit nothing themselves and rely
    // on this connection. A new setting shown on the page must be added to the list, or the view
    // keeps its old value when the store changes.
    connect(s_.settings, &SettingsStore::changed, this, [this](const QString& key) {
        if (key == QLatin1String(kAnalyticsKey) || key == QLatin1String(kAgentKey) ||
            key == QLatin1String(kOverlayModeKey) || key == QLatin1String(kFontScaleKey) ||
            key == QLatin1String(kMaxRecordsKey) || key == QLatin1String("appLanguageOverride"))
            emit valuesChanged();
    });
    // The notifier's type is not known here, so the signal comes as a SIGNAL() string and needs
    // the string form of connect. It refreshes the record count and the text about excess records.
    if (s_.historyNotifier && s_.historySignal)
        connect(s_.historyNotifier, s_.historySignal, this, SIGNAL(valuesChanged()));
    // Both signals are needed: option labels are announced by textsChanged, but translated texts
    // such as recordCountText are announced by valuesChanged.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        emit textsChanged();
        emit valuesChanged();
    });
}

GeneralPageModel::~GeneralPageModel() = default;

// Built again on each read, so textsChanged is enough to bring in the current language. The view
// finds the texts by these keys, so a renamed key must be renamed there too.
QVariantMap GeneralPageModel::texts() const {
    return {
        {QStringLiteral("general"), toQString(AppL10n::tr("通用"))},
        {QStringLiteral("launchAtLogin"), toQString(AppL10n::tr("开机自启"))},
        {QStringLiteral("language"), toQString(AppL10n::tr("界面语言"))},
        {QStringLiteral("languageDetail"), toQString(AppL10n::tr("未选择时跟随 macOS。"))},
        {QStringLiteral("analytics"), toQString(AppL10n::tr("发送匿名使用统计"))},
        {QStringLiteral("analyticsDetail"),
         toQString(AppL10n::tr("发送匿名使用数据，帮助改进产品；不上传个人内容。"))},
        {QStringLiteral("agent"), toQString(AppL10n::tr("AI 助手用量统计"))},
        {QStringLiteral("agentDetail"),
         toQString(AppL10n::tr("在状态页显示 Claude Code、Codex 会话与用量；关闭后停止记录。"))},
        {QStringLiteral("agentReview"),
         toQString(AppL10n::tr("Codex 首次遇到本应用的钩子时，会在终端询问一次是否信任（“Hooks need "
                               "review”）；确认后审批才会送到本窗口。"))},
        {QStringLiteral("firstRun"), toQString(AppL10n::tr("首次设置"))},
        {QStringLiteral("reopen"), toQString(AppL10n::tr("重新打开首次设置"))},
        {QStringLiteral("reopenDetail"),
         toQString(AppL10n::tr("下次打开 BM 声澜助手时显示辅助功能、添加设备、语音识别、AI 增强四步向导。"))},
        {QStringLiteral("reopenButton"), toQString(AppL10n::tr("重新打开"))},
        {QStringLiteral("floating"), toQString(AppL10n::tr("悬浮窗"))},
        {QStringLiteral("inputMethod"), toQString(AppL10n::tr("输入方式"))},
        {QStringLiteral("inputMethodDetail"), toQString(AppL10n::tr("识别完成后的处理方式"))},
        {QStringLiteral("fontSize"), toQString(AppL10n::tr("悬浮窗字号"))},
        {QStringLiteral("fontSizeDetail"), toQString(AppL10n::tr("影响胶囊和编辑框"))},
        {QStringLiteral("history"), toQString(AppL10n::tr("历史记录"))},
        {QStringLiteral("limit"), toQString(AppL10n::tr("记录上限"))},
        {QStringLiteral("limitHelp"), toQString(AppL10n::tr("记录上限说明"))},
    };
}

void GeneralPageModel::readLoginStatus() {
    // Any status other than enabled shows as off, and so does a missing login item.
    launchAtLogin_ = s_.loginItem && s_.loginItem->status() == LoginItemStatus::enabled;
}

// A language change gets here too, through SettingsFrameModel. pickerFocus_ is therefore left
// alone: clearing it would lose the focus that setLanguage asked for before the page was rebuilt.
void GeneralPageModel::reset() {
    readLoginStatus();
    limitInfoShown_ = false;
    emit launchAtLoginChanged();
    emit limitInfoChanged();
}

void GeneralPageModel::toast(const std::string& message, bool ok) {
    if (!s_.toasts) return;
    FallbackToast t;
    t.id = makeUuid();
    t.message = message;
    t.isTerminal = false;
    t.systemImage = ok ? "checkmark.circle.fill" : "exclamationmark.triangle.fill";
    t.iconTint = ok ? QColor::fromRgbF(0.0f, 0.78f, 0.75f, 0.82f) : QColor(255, 149, 0);
    s_.toasts->show(t);
}

void GeneralPageModel::setLaunchAtLogin(bool on) {
    if (on == launchAtLogin_) return;
    // The switch moves at once, before the system has answered; the timer below puts it back if
    // the request fails.
    launchAtLogin_ = on;
    emit launchAtLoginChanged();
    // The system is asked after the handler returns.
    QPointer<GeneralPageModel> self(this);
    // The requested state is captured by value, so the call carries out this move of the switch
    // even if launchAtLogin_ changes meanwhile. With this model as context, the timer does not
    // fire once the model is gone.
    QTimer::singleShot(0, this, [self, on] {
        if (!self || !self->s_.loginItem) return;
        const LoginItemResult r =
            on ? self->s_.loginItem->registerItem() : self->s_.loginItem->unregisterItem();
        if (r.ok) return;
        // The status is read from the system instead of inverting the request, because a failed
        // call does not tell which state the item is in now.
        self->readLoginStatus();
        emit self->launchAtLoginChanged();
        self->toast(AppL10n::tr("开机自启设置失败：%@", r.error), false);
    });
}

QVariantList GeneralPageModel::languageOptions() const {
    // The language names are shown as written, in every interface language.
    return {option(QString(), toQString(AppL10n::tr("跟随系统"))),
            option(QStringLiteral("zh-Hans"), QStringLiteral("简体中文")),
            option(QStringLiteral("zh-Hant"), QStringLiteral("繁體中文")),
            option(QStringLiteral("en"), QStringLiteral("English"))};
}

QString GeneralPageModel::language() const {
    return s_.language ? s_.language->selectedLanguageRaw() : QString();
}

// An unlisted language falls back to index 0, the entry that follows the system; "zh-Hant" gives
// 2.
int GeneralPageModel::languageIndex() const {
    const QVariantList options = languageOptions();
    for (int i = 0; i < options.size(); ++i)
        if (options[i].toMap().value(QStringLiteral("value")).toString() == language()) return i;
    return 0;
}

void GeneralPageModel::setLanguage(const QString& raw) {
    // Picking the current language again stops here, so no focus request is left pending without a
    // rebuild to use it.
    if (!s_.language || raw == s_.language->selectedLanguageRaw()) return;
    // Set before the change is queued, so that the rebuilt page already finds it; it stays set
    // until the view calls pickerFocused.
    pickerFocus_ = true;
    // After the picker's handler returns: the change rebuilds the page the picker sits on.
    QPointer<AppLanguageSettings> language(s_.language);
    // The timer is tied to this model and not to the language settings, which may go first; hence
    // the QPointer.
    QTimer::singleShot(0, this, [language, raw] {
        if (language) language->setSelectedLanguageRaw(raw);
    });
}

bool GeneralPageModel::analyticsEnabled() const {
    return s_.settings->boolValue(kAnalyticsKey, true);
}

void GeneralPageModel::setAnalyticsEnabled(bool on) {
    if (on == analyticsEnabled()) return;
    // Stored first, then passed on to the running service, so the choice is kept even when no
    // callback was given.
    s_.settings->set(kAnalyticsKey, on);
    if (s_.setAnalyticsEnabled) s_.setAnalyticsEnabled(on);
    emit valuesChanged();
}

bool GeneralPageModel::agentIntegrationEnabled() const {
    return s_.settings->boolValue(kAgentKey, true);
}

void GeneralPageModel::setAgentIntegrationEnabled(bool on) {
    if (on == agentIntegrationEnabled()) return;
    // The setting is written before the hooks are installed or removed, and the guard above keeps
    // a repeated value from running either callback again.
    s_.settings->set(kAgentKey, on);
    if (on && s_.installAgentIntegration) s_.installAgentIntegration();
    if (!on && s_.uninstallAgentIntegration) s_.uninstallAgentIntegration();
    emit valuesChanged();
}

void GeneralPageModel::reopenFirstRun() {
    // Neither key is in the constructor's list, so these writes refresh nothing on the page; the
    // toast is the only feedback.
    s_.settings->set("hasSkippedFirstRunSetup", false);
    s_.settings->set("hasCompletedFirstRunSetup", false);
    toast(AppL10n::tr("已设置。下次打开时会显示首次设置向导。"), true);
}

QVariantList GeneralPageModel::overlayModeOptions() const {
    return {option(QStringLiteral("capsule"), toQString(AppL10n::tr("自动输入"))),
            option(QStringLiteral("editor"), toQString(AppL10n::tr("先行编辑")))};
}

QVariant GeneralPageModel::overlayMode() const {
    return chosen(s_.settings->value(kOverlayModeKey), overlayModeOptions());
}

void GeneralPageModel::setOverlayMode(const QVariant& value) {
    // The new value goes through the same match as a stored one, so only "capsule" or "editor" can
    // be written; anything else leaves the setting untouched.
    if (chosen(Json(value.toString().toStdString()), overlayModeOptions()).isNull()) return;
    s_.settings->set(kOverlayModeKey, value.toString().toStdString());
}

QVariantList GeneralPageModel::fontScaleOptions() const {
    // Written as doubles so that chosen takes its number branch; an int literal here would stop
    // matching a value stored as a double.
    return {option(1.0, toQString(AppL10n::tr("默认"))), option(2.0, toQString(AppL10n::tr("大"))),
            option(3.0, toQString(AppL10n::tr("超大")))};
}

QVariant GeneralPageModel::fontScale() const {
    return chosen(s_.settings->value(kFontScaleKey), fontScaleOptions());
}

void GeneralPageModel::setFontScale(const QVariant& value) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    // An integer 2 from the view becomes 2.0 and passes; 1.5 is a number but no option, so it is
    // dropped.
    if (!ok || chosen(Json(v), fontScaleOptions()).isNull()) return;
    s_.settings->set(kFontScaleKey, v);
}

QVariantList GeneralPageModel::maxRecordsOptions() const {
    QVariantList out;
    for (int n : {50, 100, 200, 500})
        out.push_back(option(n, QString::number(n)));
    return out;
}

QVariant GeneralPageModel::maxRecords() const {
    return chosen(s_.settings->value(kMaxRecordsKey), maxRecordsOptions());
}

void GeneralPageModel::setMaxRecords(const QVariant& value) {
    bool ok = false;
    const int v = value.toInt(&ok);
    // Text that is no number fails the conversion, and 300 converts but is no option; neither
    // reaches the store.
    if (!ok || chosen(Json(v), maxRecordsOptions()).isNull()) return;
    s_.settings->set(kMaxRecordsKey, v);
}

std::int64_t GeneralPageModel::count() const {
    return s_.recordCount ? s_.recordCount() : 0;
}

std::int64_t GeneralPageModel::currentLimit() const {
    const Json v = s_.settings->value(kMaxRecordsKey);
    // Wider than maxRecords, which accepts only the listed options: a stored 300 selects no
    // segment there but counts as 300 here. Zero is kept as a limit, while -5 or the string "200"
    // gives the default.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::int64_t>();
    return kDefaultLimit;
}

QString GeneralPageModel::recordCountText() const {
    return toQString(AppL10n::tr("当前记录数: %@", static_cast<long long>(count())));
}

void GeneralPageModel::setLimitInfoShown(bool shown) {
    // The view can write this property, so an unchanged value must not signal again.
    if (shown == limitInfoShown_) return;
    limitInfoShown_ = shown;
    emit limitInfoChanged();
}

QString GeneralPageModel::limitInfoText() const {
    return toQString(AppL10n::tr(
        "记录上限只影响之后新增的历史记录。切换上限不会立即删除已有记录；下次录入新语句后，才会按当前"
        "上限保留最新记录。"));
}

QString GeneralPageModel::limitExcessText() const {
    const long long n = count();
    const long long limit = currentLimit();
    // With 230 records and a limit of 200 the text names 230, 200 and 200; at exactly 200 records
    // it is empty. Without a record counter the count is 0, so nothing is shown.
    if (n <= limit) return {};
    return toQString(
        AppL10n::tr("当前已有 %@ 条，超过上限 %@ 条。下次录入后会保留最新 %@ 条。", n, limit, limit));
}

}  // namespace kh
