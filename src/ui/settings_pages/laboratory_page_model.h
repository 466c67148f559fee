#pragma once
// View model of the laboratory page: the prompt-recommendation and input-assistant switches.
// Turning one on first asks whether the stored fast-LLM configuration is complete; without it
// nothing is written and `missingFastLLMFeature` names the feature (the settings frame shows its
// alert). Every stored change is followed by the device configuration push. The two sections of
// the template and skill views are shown by URL, over the view models handed in by the wiring.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "ui/settings_pages/settings_page_base.h"

namespace kh {

class SettingsStore;

enum class LaboratoryLLMFeature { promptRecommendations, inputAssistant };

struct LaboratoryPageSources {
    SettingsStore* settings = nullptr;  // required
    // The stored fast-LLM configuration is complete (key, base URL and model after trimming).
    std::function<QCoro::Task<bool>()> storedFastLLMConfigured;
    // Sends the device its configuration frame (nothing without a connected device).
    std::function<void()> pushConfig;
};

class LaboratoryPageModel : public SettingsPageBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QString promptTitle READ promptTitle NOTIFY changed)
    Q_PROPERTY(QString promptSwitchTitle READ promptSwitchTitle NOTIFY changed)
    Q_PROPERTY(QString promptSwitchDetail READ promptSwitchDetail NOTIFY changed)
    Q_PROPERTY(bool promptOn READ promptOn NOTIFY changed)
    Q_PROPERTY(QString assistantTitle READ assistantTitle NOTIFY changed)
    Q_PROPERTY(QString assistantSwitchTitle READ assistantSwitchTitle NOTIFY changed)
    Q_PROPERTY(QString assistantSwitchDetail READ assistantSwitchDetail NOTIFY changed)
    Q_PROPERTY(bool assistantOn READ assistantOn NOTIFY changed)
    Q_PROPERTY(QObject* templateSection READ templateSection WRITE setTemplateSection NOTIFY sectionsChanged)
    Q_PROPERTY(QObject* skillSection READ skillSection WRITE setSkillSection NOTIFY sectionsChanged)
    // The display name of the feature waiting for a fast-LLM configuration; empty: none.
    Q_PROPERTY(QString missingFastLLMFeature READ missingFastLLMFeature NOTIFY missingFastLLMFeatureChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY changed)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY missingFastLLMFeatureChanged)
public:
    explicit LaboratoryPageModel(LaboratoryPageSources sources, QObject* parent = nullptr);
    ~LaboratoryPageModel() override;

    QString promptTitle() const;
    QString promptSwitchTitle() const;
    QString promptSwitchDetail() const;
    bool promptOn() const;
    QString assistantTitle() const;
    QString assistantSwitchTitle() const;
    QString assistantSwitchDetail() const;
    bool assistantOn() const;
    QObject* templateSection() const { return templateSection_; }
    QObject* skillSection() const { return skillSection_; }
    void setTemplateSection(QObject* section);
    void setSkillSection(QObject* section);
    QString missingFastLLMFeature() const;
    std::optional<LaboratoryLLMFeature> missingFeature() const { return missing_; }
    QString alertTitle() const;
    QString alertMessage() const;

    Q_INVOKABLE void setPromptOn(bool on);
    Q_INVOKABLE void setAssistantOn(bool on);
    // The alert was answered (either button): no feature waits any more.
    Q_INVOKABLE void dismissFastLLMAlert();
    // Writes `on` for `feature` by the page's rules; completes once written (or refused).
    QCoro::Task<void> setFeature(LaboratoryLLMFeature feature, bool on);

signals:
    void sectionsChanged();
    void missingFastLLMFeatureChanged();
    // A feature was refused for want of a fast LLM: "promptRecommendations" or "inputAssistant"
    // (what the settings frame's alert takes).
    void fastLLMMissing(const QString& feature);
    void featureSettled();

private:
    LaboratoryPageSources sources_;
    QPointer<QObject> templateSection_;
    QPointer<QObject> skillSection_;
    std::optional<LaboratoryLLMFeature> missing_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kh
