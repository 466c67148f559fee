#include "ui/main/main_window_model.h"

#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "ui/main/content_tabs.h"

#include <QVariantMap>

namespace kh {

MainWindowModel::MainWindowModel(SettingsStore& defaults, AppLanguageSettings* /*language*/, int initialTab,
                                 QObject* parent)
    : QObject(parent), defaults_(defaults), currentTab_(isValidTabTag(initialTab) ? initialTab : 0) {
    // The title and the tab titles follow the interface language (its changes are announced on
    // LanguageChange). The tab bar makes its buttons anew for the new titles, and a new button row
    // starts on its first button: the selected tab is announced again after them.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        emit titleChanged();
        emit tabsChanged();
        emit currentTabChanged();
    });
}

QString MainWindowModel::title() const {
    // Looked up on every read, unlike AppBrand::displayName (kept from the first use): the title
    // bar shows the language the user just chose.
    return toQString(AppL10n::tr("BM 声澜助手"));
}

QString MainWindowModel::menuTitle() const {
    return toQString(AppL10n::tr("应用菜单"));
}

QVariantList MainWindowModel::tabs() const {
    QVariantList out;
    for (const MainTab& t : kMainTabs) {
        out.push_back(QVariantMap{{"tag", t.tag}, {"title", toQString(AppL10n::tr(t.title))}});
    }
    return out;
}

int MainWindowModel::currentIndex() const {
    for (std::size_t i = 0; i < kMainTabs.size(); ++i) {
        if (kMainTabs[i].tag == currentTab_) return static_cast<int>(i);
    }
    return 0;
}

void MainWindowModel::setCurrentTab(int tag) {
    if (!isValidTabTag(tag) || tag == currentTab_) return;
    currentTab_ = tag;
    persistLastTabTag(tag, defaults_);
    emit currentTabChanged();
    emit tabChanged(tag);
}

void MainWindowModel::setMenu(const MenuBarSnapshot& snapshot, bool trayAvailable) {
    menu_ = snapshot;
    trayAvailable_ = trayAvailable;
    emit menuChanged();
}

QVariantList MainWindowModel::menuEntries() const {
    QVariantList out;
    for (const MenuBarEntry& e : menu_.entries) {
        out.push_back(QVariantMap{{"title", toQString(e.title)},
                                  {"enabled", e.enabled},
                                  {"separator", e.separator},
                                  {"command", static_cast<int>(e.command)}});
    }
    return out;
}

void MainWindowModel::triggerMenu(int command) {
    for (const MenuBarEntry& e : menu_.entries) {
        if (!e.separator && static_cast<int>(e.command) == command) {
            if (e.enabled && menuHandler_) menuHandler_(e.command);
            return;
        }
    }
}

void MainWindowModel::quit() {
    if (menuHandler_) menuHandler_(MenuCommand::quit);
}

void MainWindowModel::setSettingsCategory(const QString& category) {
    if (category == settingsCategory_) return;
    settingsCategory_ = category;
    emit settingsCategoryChanged();
}

}  // namespace kh
