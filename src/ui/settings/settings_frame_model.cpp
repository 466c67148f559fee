/*
 * Holds the state of the settings tab: which category is selected, which page belongs to it, the
 * alert about a missing fast LLM and the request to scroll to its section. Pages other than
 * general come in through setPage and are looked up by category on each read, so selection and
 * pages may be set in either order. Confirming the alert selects the general page and raises the
 * scroll flag, which that page lowers with takeScrollRequest. A language change clears the passing
 * view state but keeps the selection and the pages.
 */
#include "ui/settings/settings_frame_model.h"

#include <QPointer>

#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "ui/settings/fast_llm_section_model.h"
#include "ui/settings/general_page_model.h"

namespace kh {

namespace {

// The symbol points to a string literal, so nobody has to free it.
struct CategoryTexts {
    std::string title;
    std::string subtitle;
    const char* symbol;
};

CategoryTexts textsOf(std::string_view raw) {
    if (raw == "shortcuts") return {AppL10n::tr("快捷键"), AppL10n::tr("Shortcuts"), "keyboard"};
    if (raw == "voice") return {AppL10n::tr("语音"), AppL10n::tr("Voice"), "mic"};
    if (raw == "permissions") return {AppL10n::tr("权限"), AppL10n::tr("Permissions"), "lock.shield"};
    if (raw == "laboratory") return {AppL10n::tr("高级功能"), AppL10n::tr("Advanced"), "slider.horizontal.3"};
    if (raw == "productUpdates")
        return {AppL10n::tr("产品更新"), AppL10n::tr("Updates"), "arrow.down.circle"};
    // Serves "general" and also any name without a branch above, so a category added to kAll but
    // not here would appear as a second General.
    return {AppL10n::tr("通用"), AppL10n::tr("General"), "gearshape"};
}
}  // namespace

namespace SettingsCategories {
bool isCategory(std::string_view raw) {
    for (std::string_view c : kAll)
        if (c == raw) return true;
    return false;
}

}  // namespace SettingsCategories

SettingsFrameModel::SettingsFrameModel(GeneralPageModel* general, FastLLMSectionModel* fastLLM,
                                       QObject* parent)
    : QObject(parent), general_(general), fastLLM_(fastLLM) {
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        // The state is reset before any signal goes out, so views that read again find the alert
        // already closed. resetViewState leaves announcing that to this handler.
        resetViewState();
        emit languageRevisionChanged();
        emit alertChanged();
        emit pageChanged();
    });
}

SettingsFrameModel::~SettingsFrameModel() = default;

QVariantList SettingsFrameModel::categories() const {
    QVariantList out;
    for (std::string_view raw : SettingsCategories::kAll) {
        const CategoryTexts t = textsOf(raw);
        // The subtitle only where it adds to the title: in English it is the title again
        // ("General" under "General", "Updates" under "Product updates").
        const QString title = toQString(t.title);
        // Case is ignored because "Updates" appears in lower case inside "Product updates".
        const QString subtitle =
            title.contains(toQString(t.subtitle), Qt::CaseInsensitive) ? QString() : toQString(t.subtitle);
        // A string_view need not end in a null character, so the length is passed along.
        out.push_back(QVariantMap{{QStringLiteral("raw"), QString::fromLatin1(raw.data(), raw.size())},
                                  {QStringLiteral("title"), title},
                                  {QStringLiteral("subtitle"), subtitle},
                                  {QStringLiteral("symbol"), QString::fromLatin1(t.symbol)}});
    }
    return out;
}

void SettingsFrameModel::setSelection(const QString& category) {
    // The match is exact: "Voice" is no category and becomes the empty selection, for which
    // pageCategory answers general.
    const QString next = SettingsCategories::isCategory(category.toStdString()) ? category : QString();
    if (next == selection_) return;
    selection_ = next;
    // Both signals are needed, as pageCategory is announced by the first and the page's source,
    // view model and title by the second.
    emit selectionChanged();
    emit pageChanged();
}

QString SettingsFrameModel::pageCategory() const {
    return selection_.isEmpty() ? QStringLiteral("general") : selection_;
}

QUrl SettingsFrameModel::pageSource() const {
    const QString category = pageCategory();
    if (category == QLatin1String("general")) return {};
    // A category whose page was not handed in gives an invalid QVariant, an empty map and finally
    // an empty URL, so no separate check is needed.
    return pages_.value(category).toMap().value(QStringLiteral("source")).toUrl();
}

QObject* SettingsFrameModel::pageViewModel() const {
    const QString category = pageCategory();
    if (category == QLatin1String("general")) return nullptr;
    return pages_.value(category).toMap().value(QStringLiteral("viewModel")).value<QObject*>();
}

QVariantMap SettingsFrameModel::page() const {
    const QString category = pageCategory();
    // A page with a source but no view model counts as absent, so the view does not load a page
    // that has nothing to bind to.
    if (category == QLatin1String("general") || !pageViewModel()) return {};
    return pages_.value(category).toMap();
}

QString SettingsFrameModel::pageTitle() const {
    return toQString(textsOf(pageCategory().toStdString()).title);
}

void SettingsFrameModel::setPage(const QString& category, const QUrl& source, QObject* viewModel) {
    if (!SettingsCategories::isCategory(category.toStdString()) || category == QLatin1String("general"))
        return;
    // A later call for the same category replaces its entry. The map stores a plain pointer and
    // takes no ownership, so the view model has to live as long as the entry is used.
    pages_.insert(category, QVariantMap{{QStringLiteral("source"), source},
                                        {QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}});
    // A page handed in for a category that is not showing must not make the view reload the
    // current one.
    if (category == pageCategory()) emit pageChanged();
}

void SettingsFrameModel::shown() {
    refreshPermissionStatus();
    if (fastLLM_) fastLLM_->loadOnce();
}

void SettingsFrameModel::refreshPermissionStatus() {
    // The count goes up on each refresh, so bindings on it run again even when the notification
    // answer stays the same.
    ++permissionRefreshTick_;
    emit permissionStatusChanged();
    if (!notificationProbe_) return;
    QPointer<SettingsFrameModel> self(this);
    // The probe may answer after this model is gone, so its callback holds a QPointer.
    notificationProbe_([self](bool granted) {
        if (!self) return;
        // Runs directly when the answer arrives on this model's thread and is queued otherwise.
        // The model can go away while the call waits, so the pointer is tested again inside.
        QMetaObject::invokeMethod(
            self,
            [self, granted] {
                if (!self || self->notificationStatusGranted_ == granted) return;
                self->notificationStatusGranted_ = granted;
                emit self->permissionStatusChanged();
            },
            Qt::AutoConnection);
    });
}

void SettingsFrameModel::presentMissingFastLLM(const QString& feature) {
    if (feature != QLatin1String("promptRecommendations") && feature != QLatin1String("inputAssistant"))
        return;
    // A second request while the alert is open replaces the feature it names.
    missingFeature_ = feature;
    emit alertChanged();
}

QString SettingsFrameModel::alertTitle() const {
    return toQString(AppL10n::tr("需要配置快速 LLM"));
}

QString SettingsFrameModel::alertMessage() const {
    if (!missingFeature_) return {};
    // presentMissingFastLLM lets only two names through, so whatever is not "inputAssistant" is
    // "promptRecommendations".
    const std::string feature = *missingFeature_ == QLatin1String("inputAssistant")
                                    ? AppL10n::tr("输入助理")
                                    : AppL10n::tr("Prompt 智能推荐");
    return toQString(AppL10n::tr("开启“%@”前，请先完成快速 LLM 配置。", feature));
}

QString SettingsFrameModel::alertConfirmTitle() const {
    return toQString(AppL10n::tr("前往配置"));
}

QString SettingsFrameModel::alertCancelTitle() const {
    return toQString(AppL10n::tr("取消"));
}

void SettingsFrameModel::confirmAlert() {
    if (!missingFeature_) return;
    // The alert closes first, then the page changes, and the scroll request comes last, when
    // general is already the selected page. If general was selected before, only the flag tells
    // the page to scroll.
    missingFeature_.reset();
    emit alertChanged();
    setSelection(QStringLiteral("general"));
    if (!shouldScroll_) {
        shouldScroll_ = true;
        emit scrollRequestChanged();
    }
}

void SettingsFrameModel::cancelAlert() {
    if (!missingFeature_) return;
    missingFeature_.reset();
    emit alertChanged();
}

bool SettingsFrameModel::takeScrollRequest() {
    if (!shouldScroll_) return false;
    // Lowered before the signal, so a listener that asks again at once gets false and the page
    // scrolls once per request.
    shouldScroll_ = false;
    emit scrollRequestChanged();
    return true;
}

void SettingsFrameModel::resetViewState() {
    missingFeature_.reset();
    shouldScroll_ = false;
    // Shown as not granted until a later refreshPermissionStatus brings a new answer.
    notificationStatusGranted_ = false;
    if (fastLLM_) fastLLM_->reset();
    if (general_) general_->reset();
}

}  // namespace kh
