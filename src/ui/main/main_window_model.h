#pragma once
// View model of the main window: its title, the tab labels in the current language, the selected
// tab, and the application menu offered in the window when the desktop has no tray.

#include "ui/menu/menu_bar_model.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QVariantList>

#include <functional>

namespace kh {

class AppLanguageSettings;
class SettingsStore;

class MainWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    // The window's title: the product's name in the current interface language.
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY tabsChanged)
    Q_PROPERTY(int currentTab READ currentTab WRITE setCurrentTab NOTIFY currentTabChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentTabChanged)
    Q_PROPERTY(bool menuButtonVisible READ menuButtonVisible NOTIFY menuChanged)
    Q_PROPERTY(QVariantList menuEntries READ menuEntries NOTIFY menuChanged)
    // The menu button's accessible name.
    Q_PROPERTY(QString menuTitle READ menuTitle NOTIFY titleChanged)
    // The category the settings page shows (its raw name, "general" at first).
    Q_PROPERTY(QString settingsCategory READ settingsCategory WRITE setSettingsCategory NOTIFY
                   settingsCategoryChanged)
public:
    MainWindowModel(SettingsStore& defaults, AppLanguageSettings* language, int initialTab,
                    QObject* parent = nullptr);

    QString title() const;
    // Each entry: {tag, title}.
    QVariantList tabs() const;
    int currentTab() const { return currentTab_; }
    int currentIndex() const;
    // Stores the tag as the last chosen page, then reports it through tabChanged; invalid tags
    // and the current tag are ignored.
    void setCurrentTab(int tag);

    // The application menu: shown in the window only when there is no tray to carry it.
    void setMenu(const MenuBarSnapshot& snapshot, bool trayAvailable);
    bool menuButtonVisible() const { return !trayAvailable_; }
    // Each entry: {title, enabled, separator, command}.
    QVariantList menuEntries() const;
    QString menuTitle() const;
    // Runs the command of an enabled entry (the value of an entry's "command").
    Q_INVOKABLE void triggerMenu(int command);
    // Quits the application, as the menu's "退出" does, tray or not (the window's Ctrl+Q).
    Q_INVOKABLE void quit();
    void setMenuHandler(std::function<void(MenuCommand)> handler) { menuHandler_ = std::move(handler); }

    QString settingsCategory() const { return settingsCategory_; }
    void setSettingsCategory(const QString& category);

signals:
    void titleChanged();
    void tabsChanged();
    void currentTabChanged();
    void tabChanged(int tag);
    void menuChanged();
    void settingsCategoryChanged();

private:
    SettingsStore& defaults_;
    int currentTab_;
    MenuBarSnapshot menu_;
    bool trayAvailable_ = true;
    std::function<void(MenuCommand)> menuHandler_;
    QString settingsCategory_ = QStringLiteral("general");
};

}  // namespace kh
