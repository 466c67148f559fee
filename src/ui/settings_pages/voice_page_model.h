#pragma once
// View model of the voice page: the engine choice (applied one event-loop turn after the click),
// the post-processing switches, the recognition-boost row (its figures read on the page's own
// queue and refreshed by the store's change signal; clearing after a confirmation), the
// proofreading warning while the fast LLM is not configured, the custom hotwords and their
// counter, and the engine's own section: the cloud section or the local engine section.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <string>

#include "ui/settings_pages/cloud_section_model.h"
#include "ui/settings_pages/local_engine_section_model.h"
#include "ui/settings_pages/settings_page_base.h"
#include "voice/voice_types.h"

namespace kh {

class RecognitionBoostStore;
class SerialQueue;
class SettingsStore;

struct VoicePageSources {
    SettingsStore* settings = nullptr;  // required
    // The voice manager's engine setter (a local choice refreshes the local recognition state).
    std::function<void(ASREngine)> setEngine;
    RecognitionBoostStore* boost = nullptr;  // none: no figures, no clear button
    // "前往配置": the settings frame shows the general page.
    std::function<void()> openGeneral;
    // Whether a recogniser can be used at all: both cloud keys are there, or a local recognition
    // runtime loads; and where the runtime is looked for. Absent: always usable.
    std::function<bool()> recognitionPossible;
    std::function<std::string()> runtimePath;
};

class VoicePageModel : public SettingsPageBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QString inputTitle READ inputTitle NOTIFY changed)
    Q_PROPERTY(QString engineTitle READ engineTitle NOTIFY changed)
    Q_PROPERTY(QString engineDetail READ engineDetail NOTIFY changed)
    Q_PROPERTY(QVariantList engineOptions READ engineOptions NOTIFY changed)
    Q_PROPERTY(QString engine READ engine NOTIFY changed)
    Q_PROPERTY(bool showCloud READ showCloud NOTIFY changed)
    Q_PROPERTY(QString processingTitle READ processingTitle NOTIFY changed)
    Q_PROPERTY(QString punctuationTitle READ punctuationTitle NOTIFY changed)
    Q_PROPERTY(QString punctuationDetail READ punctuationDetail NOTIFY changed)
    Q_PROPERTY(bool punctuationOn READ punctuationOn NOTIFY changed)
    Q_PROPERTY(QString itnTitle READ itnTitle NOTIFY changed)
    Q_PROPERTY(QString itnDetail READ itnDetail NOTIFY changed)
    Q_PROPERTY(QString itnTooltip READ itnTooltip NOTIFY changed)
    Q_PROPERTY(bool itnOn READ itnOn NOTIFY changed)
    Q_PROPERTY(QString boostTitle READ boostTitle NOTIFY changed)
    Q_PROPERTY(QString boostDescription READ boostDescription NOTIFY changed)
    Q_PROPERTY(bool boostOn READ boostOn NOTIFY changed)
    Q_PROPERTY(bool showClearBoost READ showClearBoost NOTIFY changed)
    Q_PROPERTY(QString clearBoostTooltip READ clearBoostTooltip NOTIFY changed)
    Q_PROPERTY(QString clearBoostAccessibleName READ clearBoostAccessibleName NOTIFY changed)
    Q_PROPERTY(bool confirmingClear READ confirmingClear NOTIFY changed)
    Q_PROPERTY(QString clearAlertTitle READ clearAlertTitle NOTIFY changed)
    Q_PROPERTY(QString clearAlertText READ clearAlertText NOTIFY changed)
    Q_PROPERTY(QString clearAlertConfirm READ clearAlertConfirm NOTIFY changed)
    Q_PROPERTY(QString clearAlertCancel READ clearAlertCancel NOTIFY changed)
    Q_PROPERTY(QString proofTitle READ proofTitle NOTIFY changed)
    Q_PROPERTY(QString proofDetail READ proofDetail NOTIFY changed)
    Q_PROPERTY(bool proofOn READ proofOn NOTIFY changed)
    // Neither cloud keys nor a local runtime: nothing can be dictated yet, and what is needed.
    Q_PROPERTY(bool showNoRecogniser READ showNoRecogniser NOTIFY changed)
    Q_PROPERTY(QString noRecogniserTitle READ noRecogniserTitle NOTIFY changed)
    Q_PROPERTY(QString noRecogniserDetail READ noRecogniserDetail NOTIFY changed)
    Q_PROPERTY(bool showProofWarning READ showProofWarning NOTIFY changed)
    Q_PROPERTY(QString proofWarning READ proofWarning NOTIFY changed)
    Q_PROPERTY(QString proofButton READ proofButton NOTIFY changed)
    Q_PROPERTY(QString hotwordsTitle READ hotwordsTitle NOTIFY changed)
    Q_PROPERTY(QString hotwords READ hotwords NOTIFY hotwordsChanged)
    Q_PROPERTY(QString hotwordCounter READ hotwordCounter NOTIFY hotwordsChanged)
    Q_PROPERTY(QString hotwordsHint READ hotwordsHint NOTIFY changed)
    Q_PROPERTY(kh::CloudSectionModel* cloud READ cloud CONSTANT)
    Q_PROPERTY(kh::LocalEngineSectionModel* local READ local CONSTANT)
public:
    VoicePageModel(VoicePageSources sources, CloudSectionModel* cloud, LocalEngineSectionModel* local,
                   QObject* parent = nullptr);
    ~VoicePageModel() override;

    QString inputTitle() const;
    QString engineTitle() const;
    QString engineDetail() const;
    QVariantList engineOptions() const;
    QString engine() const;
    bool showCloud() const;
    QString processingTitle() const;
    QString punctuationTitle() const;
    QString punctuationDetail() const;
    bool punctuationOn() const;
    QString itnTitle() const;
    QString itnDetail() const;
    QString itnTooltip() const;
    bool itnOn() const;
    QString boostTitle() const;
    QString boostDescription() const;
    bool boostOn() const;
    bool showClearBoost() const { return hasBoostData_; }
    QString clearBoostTooltip() const;
    QString clearBoostAccessibleName() const;
    bool confirmingClear() const { return confirmingClear_; }
    QString clearAlertTitle() const;
    QString clearAlertText() const;
    QString clearAlertConfirm() const;
    QString clearAlertCancel() const;
    QString proofTitle() const;
    QString proofDetail() const;
    bool proofOn() const;
    bool showNoRecogniser() const;
    QString noRecogniserTitle() const;
    QString noRecogniserDetail() const;
    // The keys or the runtime may have come or gone.
    void recognitionSourcesChanged() { emit changed(); }
    bool showProofWarning() const;
    QString proofWarning() const;
    QString proofButton() const;
    QString hotwordsTitle() const;
    QString hotwords() const { return hotwords_; }
    QString hotwordCounter() const;
    int hotwordCount() const { return hotwordCount_; }
    QString hotwordsHint() const;
    CloudSectionModel* cloud() const { return cloud_; }
    LocalEngineSectionModel* local() const { return local_; }
    long activeBoostCount() const { return activeBoost_; }

    // "local" or "doubao": stored one event-loop turn later through the voice manager.
    Q_INVOKABLE void chooseEngine(const QString& value);
    Q_INVOKABLE void setPunctuationOn(bool on);
    Q_INVOKABLE void setItnOn(bool on);
    Q_INVOKABLE void setBoostOn(bool on);
    Q_INVOKABLE void setProofOn(bool on);
    Q_INVOKABLE void setHotwords(const QString& text);
    Q_INVOKABLE void openGeneral();
    // The trash button: asks first (`confirmingClear`); the answer clears or keeps the store.
    Q_INVOKABLE void requestClearBoost();
    Q_INVOKABLE void answerClearBoost(bool clear);
    // The page (and so the boost row) is shown: the figures are read again.
    Q_INVOKABLE void pageShown();
    // The general page's key field as it stands (saved or not), for the proofreading warning.
    void setFastLLMKey(const std::string& key);
    // The boost store's figures are re-read on the page's queue; `boostSummaryRead` follows.
    void refreshBoostSummary();

signals:
    void hotwordsChanged();
    void boostSummaryRead();

private:
    void onSetting(const QString& key);
    VoicePageSources sources_;
    CloudSectionModel* cloud_;
    LocalEngineSectionModel* local_;
    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::string fastLLMKey_;
    QString hotwords_;
    int hotwordCount_ = 0;
    bool hasBoostData_ = false;
    long activeBoost_ = 0;
    bool confirmingClear_ = false;
    unsigned boostGeneration_ = 0;
};

}  // namespace kh
