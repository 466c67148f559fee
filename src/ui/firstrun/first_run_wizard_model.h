#pragma once
// The four-page first-run wizard: Accessibility, a device, the speech recogniser and the optional
// fast LLM. The pages read and change their owners through the services; the footer moves
// between pages and ends the wizard by either route, writing both first-run flags and handing
// over to the main content once.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "ui/settings/fast_llm_section_model.h"

namespace kh {

class Accessibility;

class SettingsStore;

// The local model store's state as the recognition page shows it.
struct WizardModelState {
    enum class Kind { notDownloaded, downloading, verifying, ready, failed };
    Kind kind = Kind::notDownloaded;
    double fraction = 0;  // downloading
    std::string message;  // failed
};

// Where the store of the cloud keys stands, as the recognition page shows it.
struct WizardKeySave {
    enum class Kind { none, saving, saved, unavailable, refused };
    Kind kind = Kind::none;
    std::string error;  // refused: the store's own text (may be empty)
};

struct FirstRunWizardServices {
    SettingsStore* settings = nullptr;  // required
    Accessibility* trust = nullptr;
    std::function<bool()> openAccessibilitySettings;
    // Under Wayland: the session's hotkey and typing ways and what the user must do, in the
    // language of the moment (empty or absent on X11).
    std::function<QString()> sessionNote;
    FastLLMSectionModel* fastLLM = nullptr;  // the settings tab's fast-LLM section (shared)
    QObject* discoveryModel = nullptr;       // the device tab's discovery list (null until wired)
    std::function<QString()> deviceName;
    // Recognition: the stored engine text, the cloud keys and the local model.
    std::function<QString()> engine;
    std::function<void(const QString&)> setEngine;
    std::function<QString()> appKey;
    std::function<QString()> accessKey;
    // Takes the keys as typed and stores them (a field left empty keeps the stored key).
    std::function<void(const QString& appKey, const QString& accessKey)> setKeys;
    // The keys' last store, and an explicit save of keys that are not stored yet.
    std::function<WizardKeySave()> keySave;
    std::function<void()> saveKeys;
    std::function<bool()> isConfigured;
    std::function<bool()> localAvailable;
    std::function<WizardModelState()> modelState;
    std::function<void()> downloadModels;
    std::function<void()> onFinish;
};

class FirstRunWizardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(int page READ page NOTIFY changed)
    Q_PROPERTY(QString counterText READ counterText NOTIFY changed)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY changed)
    Q_PROPERTY(QString helpTitle READ helpTitle NOTIFY changed)
    Q_PROPERTY(QString helpText READ helpText NOTIFY changed)
    Q_PROPERTY(QString picture READ picture NOTIFY changed)
    Q_PROPERTY(bool backVisible READ backVisible NOTIFY changed)
    Q_PROPERTY(QString secondaryTitle READ secondaryTitle NOTIFY changed)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY changed)
    Q_PROPERTY(bool footerEnabled READ footerEnabled NOTIFY changed)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY changed)
    Q_PROPERTY(QString permissionButtonTitle READ permissionButtonTitle NOTIFY changed)
    // Under the permission row: why a press changed nothing and what to do instead (empty: none).
    Q_PROPERTY(QString permissionNote READ permissionNote NOTIFY changed)
    Q_PROPERTY(bool deviceRemembered READ deviceRemembered NOTIFY changed)
    Q_PROPERTY(QString deviceTitle READ deviceTitle NOTIFY changed)
    Q_PROPERTY(QObject* discoveryModel READ discoveryModel NOTIFY changed)
    Q_PROPERTY(bool cloudEngine READ cloudEngine NOTIFY changed)
    Q_PROPERTY(QString appKey READ appKey NOTIFY changed)
    Q_PROPERTY(QString accessKey READ accessKey NOTIFY changed)
    Q_PROPERTY(bool recognitionReady READ recognitionReady NOTIFY changed)
    Q_PROPERTY(QString recognitionStatus READ recognitionStatus NOTIFY changed)
    Q_PROPERTY(QString modelElement READ modelElement NOTIFY changed)
    Q_PROPERTY(double modelFraction READ modelFraction NOTIFY changed)
    Q_PROPERTY(QString modelCaption READ modelCaption NOTIFY changed)
    Q_PROPERTY(kh::FastLLMSectionModel* fastLLM READ fastLLM CONSTANT)
    Q_PROPERTY(bool canSaveFastLLM READ canSaveFastLLM NOTIFY changed)
    Q_PROPERTY(bool canTestFastLLM READ canTestFastLLM NOTIFY changed)
    // Under the last page's status line after "完成设置" could not save the fast LLM (empty: none).
    Q_PROPERTY(QString finishNote READ finishNote NOTIFY changed)
    // On the last page while "完成设置" and "暂不配置" are greyed: why (empty: they are not).
    Q_PROPERTY(QString finishBlockedNote READ finishBlockedNote NOTIFY changed)
    Q_PROPERTY(QVariant texts READ texts NOTIFY changed)

public:
    static constexpr int kPageCount = 4;
    static constexpr int kRecognitionPage = 2;

    explicit FirstRunWizardModel(FirstRunWizardServices services, QObject* parent = nullptr);
    ~FirstRunWizardModel() override;

    int page() const { return page_; }
    bool lastPage() const { return page_ + 1 == kPageCount; }
    QString counterText() const;
    QString pageTitle() const;
    QString helpTitle() const;
    QString helpText() const;
    QString picture() const;
    bool backVisible() const { return page_ >= 1; }
    QString secondaryTitle() const;
    QString primaryTitle() const;
    bool footerEnabled() const;
    bool accessibilityGranted() const { return granted_; }
    QString permissionButtonTitle() const;
    QString permissionNote() const;
    bool deviceRemembered() const;
    QString deviceTitle() const;
    QObject* discoveryModel() const { return s_.discoveryModel; }
    void setDiscoveryModel(QObject* model);
    bool cloudEngine() const;
    QString appKey() const;
    QString accessKey() const;
    bool recognitionReady() const;
    QString recognitionStatus() const;
    // "progress", "verifying", "retry", "download" or "" (nothing below the status line).
    QString modelElement() const;
    double modelFraction() const;
    QString modelCaption() const;
    FastLLMSectionModel* fastLLM() const { return s_.fastLLM; }
    // The last page's rule, stricter than the settings page's: Save and Test only for a complete
    // configuration (key, base address and model), and neither while a test runs.
    bool canSaveFastLLM() const;
    bool canTestFastLLM() const;
    // After a finish whose fast-LLM save was refused: how to finish with what can be saved.
    QString finishNote() const;
    QString finishBlockedNote() const;
    QVariant texts() const;
    bool finished() const { return finished_; }
    // "完成设置" is waiting for the fast-LLM configuration to be stored.
    bool finishing() const { return finishing_; }

    Q_INVOKABLE void shown();
    Q_INVOKABLE void activated();
    // The desktop announced that the trust may have changed.
    void trustChanged();
    Q_INVOKABLE void back();
    // "稍后设置" / "暂不配置".
    Q_INVOKABLE void secondary();
    // "下一步" / "完成设置". Finishing with a complete fast-LLM configuration waits for it to be
    // stored; when it is refused, the wizard stays on its last page with the reason.
    Q_INVOKABLE void primary();
    // The wizard is taken off the screen without ending (the first run turned out to be done
    // before): nothing is written and onFinish is not called.
    void withdraw();
    Q_INVOKABLE void requestPermission();
    Q_INVOKABLE void openAccessibilitySettings();
    Q_INVOKABLE void chooseEngine(const QString& engine);
    // A key field was left: the keys are kept as typed, and stored once both are filled in (so
    // that a prompt of the keyring never opens while the other field is being typed).
    Q_INVOKABLE void setCloudKeys(const QString& appKey, const QString& accessKey);
    // Stores what was typed, complete or not ("下一步" on the recognition page).
    Q_INVOKABLE void confirmCloudKeys();
    Q_INVOKABLE void downloadModels();
    // The last page's Save (with its status line) and connection test; nothing while not allowed.
    Q_INVOKABLE void saveFastLLM();
    Q_INVOKABLE void testFastLLM();
    // Something the pages show changed in its owner.
    Q_INVOKABLE void refresh() { emit changed(); }

signals:
    void changed();

private:
    // What the last permission press met: nothing to say, no settings to open, or a request the
    // desktop did not grant.
    enum class PermissionNote { none, noSettings, notGranted };

    void end(bool completed);
    // Reads the trust again; true when the answer changed.
    bool readTrust();

    FirstRunWizardServices s_;
    int page_ = 0;
    bool granted_ = false;
    bool finished_ = false;
    bool finishing_ = false;      // the finish's fast-LLM save is out
    bool finishRefused_ = false;  // the last finish could not save it (until the fields change)
    PermissionNote note_ = PermissionNote::none;
    // The key fields as typed on this page (shown back while the keys are stored).
    std::optional<std::pair<QString, QString>> typedKeys_;
    QPointer<FastLLMSectionModel> heldFastLLM_;  // holds its edits while the wizard runs
};

}  // namespace kh
