#pragma once
// View model of the cloud recognition section: the two keys (the Access Key is a secret, shown
// masked), the check row over `CloudKeyCheck` (its text, the dot's and the text's colours, the
// button) and the two options of the cloud recogniser. Stored messages are plain text.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "asr/doubao_keys.h"
#include "ui/settings_pages/settings_page_base.h"

namespace kh {

class CloudKeyCheck;
class SettingsStore;

struct CloudSectionSources {
    SettingsStore* settings = nullptr;  // required
    CloudKeyCheck* check = nullptr;     // required
    // The keys as stored; the keys as typed, in use at once but not stored; and their writer (the
    // credential store behind the voice manager).
    std::function<doubao::Keys()> keys;
    std::function<void(const std::string& appKey, const std::string& accessKey)> editKeys;
    std::function<void(const std::string& appKey, const std::string& accessKey)> storeKeys;
    // Why the keys last typed were not stored in the keyring (empty once they are); absent: never.
    std::function<std::string()> saveProblem;
};

class CloudSectionModel : public SettingsPageBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the voice page")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString appKeyPlaceholder READ appKeyPlaceholder NOTIFY changed)
    Q_PROPERTY(QString accessKeyPlaceholder READ accessKeyPlaceholder NOTIFY changed)
    Q_PROPERTY(QString appKey READ appKey NOTIFY keysChanged)
    Q_PROPERTY(QString accessKey READ accessKey NOTIFY keysChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QColor dotColor READ dotColor NOTIFY changed)
    Q_PROPERTY(QColor textColor READ textColor NOTIFY changed)
    Q_PROPERTY(QString checkButton READ checkButton NOTIFY changed)
    Q_PROPERTY(bool checkEnabled READ checkEnabled NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(QString privacyNote READ privacyNote NOTIFY changed)
    Q_PROPERTY(QString ddcTitle READ ddcTitle NOTIFY changed)
    Q_PROPERTY(QString ddcDetail READ ddcDetail NOTIFY changed)
    Q_PROPERTY(QString ddcTooltip READ ddcTooltip NOTIFY changed)
    Q_PROPERTY(bool ddcOn READ ddcOn NOTIFY changed)
    Q_PROPERTY(QString itnTitle READ itnTitle NOTIFY changed)
    Q_PROPERTY(QString itnDetail READ itnDetail NOTIFY changed)
    Q_PROPERTY(bool itnOn READ itnOn NOTIFY changed)
public:
    explicit CloudSectionModel(CloudSectionSources sources, QObject* parent = nullptr);
    ~CloudSectionModel() override;

    QString title() const;
    QString appKeyPlaceholder() const;
    QString accessKeyPlaceholder() const;
    QString appKey() const { return appKey_; }
    QString accessKey() const { return accessKey_; }
    QString statusText() const;
    QColor dotColor() const;
    QColor textColor() const;
    QString checkButton() const;
    bool checkEnabled() const;
    bool checking() const { return checking_; }
    QString privacyNote() const;
    QString ddcTitle() const;
    QString ddcDetail() const;
    QString ddcTooltip() const;
    bool ddcOn() const;
    QString itnTitle() const;
    QString itnDetail() const;
    bool itnOn() const;

    // A keystroke in a key field: the key is in use at once and stored later (never per keystroke:
    // the keyring's prompt would take the focus and the rest of the typing).
    Q_INVOKABLE void setAppKey(const QString& key);
    Q_INVOKABLE void setAccessKey(const QString& key);
    // A key field was left: the keys are stored once both are filled in (or both emptied).
    Q_INVOKABLE void keyFieldLeft();
    Q_INVOKABLE void setDdcOn(bool on);
    Q_INVOKABLE void setItnOn(bool on);
    // "检测配置" / "重新检测": stores the keys and runs the check; ignored while one runs or a key
    // is missing.
    Q_INVOKABLE void check();
    // The keys were changed elsewhere (loaded from the credential store).
    void reloadKeys();
    // The keyring's answer to the last save changed (`saveProblem`).
    void saveStateChanged() { emit changed(); }

signals:
    void keysChanged();
    void checkFinished();

private:
    bool failedUnchanged() const;
    void storeTyped();
    std::string saveProblem() const { return sources_.saveProblem ? sources_.saveProblem() : std::string(); }
    CloudSectionSources sources_;
    QString appKey_;
    QString accessKey_;
    bool checking_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kh
