/*
 * Presents the application update by asking for the manager's current state on each read and
 * passing it through settings_pages::updateRow(), which yields text, progress and button action
 * together. Nothing is cached here, so stateChanged() has to be called after a new state for QML
 * to read the properties again. Button presses go back out through the callbacks in sources_.
 */
#include "ui/settings_pages/product_updates_page_model.h"

#include "base/to_qstring.h"
#include "l10n/app_brand.h"
#include "l10n/app_l10n.h"
#include "ui/settings_pages/settings_page_rules.h"

namespace kh {

ProductUpdatesPageModel::ProductUpdatesPageModel(ProductUpdatesSources sources, QObject* parent)
    : SettingsPageBase(parent), sources_(std::move(sources)) {}

// Without a state source the page behaves as if the update were idle.
AppUpdateState ProductUpdatesPageModel::state() const {
    return sources_.state ? sources_.state() : AppUpdateState::idle();
}

QString ProductUpdatesPageModel::productName() const {
    return toQString(AppBrand::displayName());
}

QString ProductUpdatesPageModel::versionLine() const {
    return toQString(AppL10n::tr("版本 %@", sources_.version.empty() ? std::string("-") : sources_.version));
}

QString ProductUpdatesPageModel::statusText() const {
    return toQString(settings_pages::updateRow(state()).text);
}
bool ProductUpdatesPageModel::statusIsFailure() const {
    return settings_pages::updateRow(state()).failure;
}
bool ProductUpdatesPageModel::showSpinner() const {
    return settings_pages::updateRow(state()).spinner;
}
bool ProductUpdatesPageModel::showProgress() const {
    return settings_pages::updateRow(state()).progress;
}
double ProductUpdatesPageModel::progress() const {
    return settings_pages::updateRow(state()).fraction;
}
QString ProductUpdatesPageModel::percentText() const {
    return toQString(settings_pages::updateRow(state()).percent);
}
QString ProductUpdatesPageModel::buttonText() const {
    return toQString(settings_pages::updateRow(state()).button);
}

QString ProductUpdatesPageModel::note() const {
    return toQString(AppL10n::tr(
        "下载完成后会打开 DMG。请先退出当前 App，再将新 App 拖入 Applications，最后重新打开本 App。"));
}

QString ProductUpdatesPageModel::installHint() const {
    return sources_.installHint ? toQString(sources_.installHint()) : QString();
}

QString ProductUpdatesPageModel::websiteTitle() const {
    // Shows the host alone, without scheme or path. The website needs its scheme: QUrl reads a
    // bare host name as a path, and the title would be empty.
    return QUrl(toQString(sources_.website)).host();
}

// Takes the action from the state at the moment of the press, which may be newer than the button
// text on screen. A missing callback makes the press do nothing.
void ProductUpdatesPageModel::pressButton() {
    using Action = settings_pages::UpdateRow::Action;
    switch (settings_pages::updateRow(state()).action) {
        case Action::check:
            if (sources_.checkForUpdates) sources_.checkForUpdates(true);
            break;
        case Action::download:
            if (sources_.downloadUpdate) sources_.downloadUpdate();
            break;
        case Action::reopen:
            if (sources_.openReadyUpdate) sources_.openReadyUpdate();
            break;
        case Action::none:
            break;
    }
}

void ProductUpdatesPageModel::openWebsite() {
    if (sources_.openUrl) sources_.openUrl(QUrl(toQString(sources_.website)));
}

}  // namespace kh
