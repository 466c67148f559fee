#pragma once
// The general settings page: start at login, the interface language, anonymous statistics, the
// coding-agent integration, reopening the first-run wizard, the overlay's input method and text
// size, and the history limit. Every control writes to its owner; a handler runs only on a
// user's change, never because the page opened. A stored value of the wrong type, or one that is
// none of a control's options, selects no segment.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>

namespace kh {

class AppLanguageSettings;
class FallbackToastCenter;
class LoginItem;
class SettingsStore;

struct GeneralPageServices {
    SettingsStore* settings = nullptr;  // required
    LoginItem* loginItem = nullptr;
    AppLanguageSettings* language = nullptr;
    FallbackToastCenter* toasts = nullptr;
    std::function<void(bool)> setAnalyticsEnabled;
    // The hook, then the status line (installed when the switch goes on, removed when it goes off).
    std::function<void()> installAgentIntegration;
    std::function<void()> uninstallAgentIntegration;
    // The number of history records now, and a signal source announcing a change of it.
    std::function<std::int64_t()> recordCount;
    QObject* historyNotifier = nullptr;
    const char* historySignal = nullptr;  // e.g. SIGNAL(recordsChanged())
};

class GeneralPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QVariantList languageOptions READ languageOptions NOTIFY textsChanged)
    Q_PROPERTY(QString language READ language NOTIFY valuesChanged)
    Q_PROPERTY(int languageIndex READ languageIndex NOTIFY valuesChanged)
    Q_PROPERTY(bool analyticsEnabled READ analyticsEnabled NOTIFY valuesChanged)
    Q_PROPERTY(bool agentIntegrationEnabled READ agentIntegrationEnabled NOTIFY valuesChanged)
    Q_PROPERTY(QVariantList overlayModeOptions READ overlayModeOptions NOTIFY textsChanged)
    Q_PROPERTY(QVariant overlayMode READ overlayMode NOTIFY valuesChanged)
    Q_PROPERTY(QVariantList fontScaleOptions READ fontScaleOptions NOTIFY textsChanged)
    Q_PROPERTY(QVariant fontScale READ fontScale NOTIFY valuesChanged)
    Q_PROPERTY(QVariantList maxRecordsOptions READ maxRecordsOptions CONSTANT)
    Q_PROPERTY(QVariant maxRecords READ maxRecords NOTIFY valuesChanged)
    Q_PROPERTY(QString recordCountText READ recordCountText NOTIFY valuesChanged)
    Q_PROPERTY(bool limitInfoShown READ limitInfoShown WRITE setLimitInfoShown NOTIFY limitInfoChanged)
    Q_PROPERTY(QString limitInfoText READ limitInfoText NOTIFY valuesChanged)
    Q_PROPERTY(QString limitExcessText READ limitExcessText NOTIFY valuesChanged)
    // The page's fixed texts by name (section titles, row titles and explanations, buttons).
    Q_PROPERTY(QVariant texts READ textsValue NOTIFY textsChanged)

public:
    explicit GeneralPageModel(GeneralPageServices services, QObject* parent = nullptr);
    ~GeneralPageModel() override;

    bool launchAtLogin() const { return launchAtLogin_; }
    // The user moved the switch: register or unregister (after the handler returns). A failure
    // puts the switch back where the system has it and says so in a toast.
    Q_INVOKABLE void setLaunchAtLogin(bool on);

    QVariantList languageOptions() const;
    QString language() const;
    // The index of the selected language in languageOptions.
    int languageIndex() const;
    // The page rebuilt in the new language gives the picker the focus back, so a screen reader
    // hears the picker with its new value: pending from the pick until the picker has the focus.
    Q_INVOKABLE void setLanguage(const QString& raw);
    Q_INVOKABLE bool pickerFocusPending() const { return pickerFocus_; }
    Q_INVOKABLE void pickerFocused() { pickerFocus_ = false; }

    bool analyticsEnabled() const;
    Q_INVOKABLE void setAnalyticsEnabled(bool on);
    bool agentIntegrationEnabled() const;
    Q_INVOKABLE void setAgentIntegrationEnabled(bool on);

    // "重新打开": both first-run flags false and a toast; the wizard shows at the next start.
    Q_INVOKABLE void reopenFirstRun();

    QVariantList overlayModeOptions() const;
    QVariant overlayMode() const;
    Q_INVOKABLE void setOverlayMode(const QVariant& value);
    QVariantList fontScaleOptions() const;
    QVariant fontScale() const;
    Q_INVOKABLE void setFontScale(const QVariant& value);
    QVariantList maxRecordsOptions() const;
    QVariant maxRecords() const;
    Q_INVOKABLE void setMaxRecords(const QVariant& value);
    QString recordCountText() const;

    bool limitInfoShown() const { return limitInfoShown_; }
    void setLimitInfoShown(bool shown);
    QString limitInfoText() const;
    // Empty unless there are more records than the limit.
    QString limitExcessText() const;

    QVariantMap texts() const;
    QVariant textsValue() const { return texts(); }

    // Back to a new view's state: the login status read again, the explanation closed.
    void reset();

signals:
    void launchAtLoginChanged();
    void valuesChanged();
    void textsChanged();
    void limitInfoChanged();

private:
    bool pickerFocus_ = false;
    void readLoginStatus();
    std::int64_t currentLimit() const;
    std::int64_t count() const;
    void toast(const std::string& message, bool ok);

    GeneralPageServices s_;
    bool launchAtLogin_ = false;
    bool limitInfoShown_ = false;
};

}  // namespace kh
