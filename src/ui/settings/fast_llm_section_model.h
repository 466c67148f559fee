#pragma once
// The fast-LLM configuration as the settings page and the first-run wizard edit it: key, base
// address, model and time-out held here while they are edited and written together by Save or
// Test. The base address, model and time-out start as the settings hold them and are stored as
// they are edited (a base address only once it is one the key may be sent to: https, plain http
// only to this machine); the key only by Save or Test. A key that could not be read (no
// credential store answered) is never overwritten by an empty field. A save switches
// proofreading on for a complete configuration and off for an incomplete one; the outcome of a
// connection test does not change it.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "recognition_boost/fast_llm.h"

namespace kh {

class CredentialStore;
class HttpClient;
class SettingsStore;

class FastLLMSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY fieldsChanged)
    Q_PROPERTY(QString baseURL READ baseURL WRITE setBaseURL NOTIFY fieldsChanged)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY fieldsChanged)
    Q_PROPERTY(int timeoutSeconds READ timeoutSeconds WRITE setTimeoutSeconds NOTIFY fieldsChanged)
    Q_PROPERTY(bool isTesting READ isTesting NOTIFY stateChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(bool canTest READ canTest NOTIFY stateChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)
    Q_PROPERTY(QString keyPlaceholder READ keyPlaceholder NOTIFY stateChanged)
    Q_PROPERTY(QString testTitle READ testTitle NOTIFY stateChanged)
    Q_PROPERTY(QString timeoutText READ timeoutText NOTIFY fieldsChanged)
    Q_PROPERTY(int languageRevision READ languageRevision NOTIFY languageRevisionChanged)
    // The fixed texts of the section by name: title, note, timeout, timeoutName (the slider's
    // accessible name, with its unit), save.
    Q_PROPERTY(QVariant texts READ textsValue NOTIFY languageRevisionChanged)

public:
    static constexpr const char* kProofreadingKey = "deepseekPostprocessEnabled";
    static constexpr const char* kTestSentence = "测试 KestreliaHost DeepSeek 忠实校对连接。";

    // `credentials` and `http` may be null: the key then cannot be read or stored, and no test runs.
    FastLLMSectionModel(SettingsStore& settings, CredentialStore* credentials, HttpClient* http,
                        QObject* parent = nullptr);
    ~FastLLMSectionModel() override;

    QString apiKey() const { return apiKey_; }
    void setApiKey(const QString& key);
    QString baseURL() const { return baseURL_; }
    void setBaseURL(const QString& url);
    QString model() const { return model_; }
    void setModel(const QString& model);
    int timeoutSeconds() const { return timeoutSeconds_; }
    void setTimeoutSeconds(int seconds);

    bool isTesting() const { return isTesting_; }
    bool loaded() const { return loaded_; }
    // Whether the key in the field is the stored one (or one the user typed); false while the
    // store could not be read and nothing was typed.
    bool keyKnown() const { return keyKnown_; }
    QString statusText() const { return statusText_; }
    // The settings page's rules: Test needs a key and no test running; Save is always open,
    // whatever the fields hold (a cleared model is stored cleared).
    bool canTest() const;
    bool canSave() const { return true; }
    // Key, base address and model each non-empty after trimming.
    bool isComplete() const { return fields().isConfigured(); }
    QString keyPlaceholder() const;
    QString testTitle() const;
    QString timeoutText() const;
    int languageRevision() const { return languageRevision_; }
    QVariantMap texts() const;
    QVariant textsValue() const { return texts(); }

    // Fills the fields from the stored configuration, once until reset().
    Q_INVOKABLE void loadOnce();
    // Writes the fields; `showStatus` reports the result in the status line.
    Q_INVOKABLE void save(bool showStatus = true);
    // The first-run wizard's "保存": the same save, whose status line says that it switched
    // proofreading on ("已保存并开启识别校对").
    void saveSwitchingProofreadingOn();
    // Saves, then sends one proofreading request; its result goes to the status line.
    Q_INVOKABLE void test();
    // Back to the state of a new view: fields reloaded at the next loadOnce(); the result of a
    // test still running is dropped.
    void reset();
    // Whether edits of the base address, model and time-out are stored as they are made (the
    // settings page), or held in the fields until Save or Test (the first-run wizard's last page).
    void setEditsStoredAtOnce(bool atOnce) { editsStoredAtOnce_ = atOnce; }

    // Whether `url` may receive the key: https with a host and no user part, or plain http to a
    // loopback host.
    static bool isAcceptableBaseURL(const std::string& url);
    // What a save says in the status line when it succeeds.
    enum class SaveReport { none, saved, savedProofreadingOn };
    // The same save as save(), awaitable; true when everything asked for was stored.
    QCoro::Task<bool> saveNow(SaveReport report);

signals:
    void fieldsChanged();
    void stateChanged();
    void languageRevisionChanged();
    // A save or a test finished (tests wait for these).
    void saved();
    void testFinished(bool passed);

private:
    QCoro::Task<void> loadTask();
    QCoro::Task<void> testTask(std::uint64_t generation);
    FastLLMConfiguration fields() const;
    void readStoredFields();
    void setStatus(const std::string& text);
    void setTesting(bool testing);

    SettingsStore& settings_;
    CredentialStore* credentials_;
    HttpClient* http_;
    QString apiKey_;
    QString baseURL_ = QString::fromLatin1(FastLLMConfiguration::defaultBaseURL);
    QString model_ = QString::fromLatin1(FastLLMConfiguration::defaultModel);
    int timeoutSeconds_ = 6;
    bool loaded_ = false;
    bool loading_ = false;
    bool keyKnown_ = false;
    bool keyEdited_ = false;
    bool isTesting_ = false;
    bool editsStoredAtOnce_ = true;
    QString statusText_;
    std::uint64_t generation_ = 0;
    int languageRevision_ = 0;
};

}  // namespace kh
