#pragma once
// View model of the local engine section: the model card while the offline set is not downloaded,
// then one block per model set (offline, streaming) with its status dot and text, the version,
// size, path and purpose lines, the progress bar, the failure line and its buttons. Everything is
// read from the model manager's published state; every button calls one of its operations.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "ui/settings_pages/settings_page_base.h"
#include "ui/settings_pages/settings_page_rules.h"

namespace kh {

class ASRModelManager;
class FirstRunGuideModel;

// One model set's block.
class ModelSetBlock : public SettingsPageBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the local engine section")
    Q_PROPERTY(QColor dotColor READ dotColor NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY changed)
    Q_PROPERTY(QString sizeLine READ sizeLine NOTIFY changed)
    Q_PROPERTY(QString pathLine READ pathLine NOTIFY changed)
    Q_PROPERTY(bool pathKnown READ pathKnown NOTIFY changed)
    Q_PROPERTY(QString purposeLine READ purposeLine NOTIFY changed)
    Q_PROPERTY(bool showProgress READ showProgress NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool showFailure READ showFailure NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    // A re-download that failed while the working set stayed in use: why, in the failure line's
    // place (the set is ready, so the failure line itself is not shown).
    Q_PROPERTY(bool showRedownloadFailure READ showRedownloadFailure NOTIFY changed)
    Q_PROPERTY(QString redownloadFailureText READ redownloadFailureText NOTIFY changed)
    // The failure line right under the status row (streaming) or under the progress (offline).
    Q_PROPERTY(bool failureFirst READ failureFirst CONSTANT)
    Q_PROPERTY(bool showRedownload READ showRedownload NOTIFY changed)
    Q_PROPERTY(bool showDelete READ showDelete NOTIFY changed)
    Q_PROPERTY(bool showDownload READ showDownload NOTIFY changed)
    // A set this build cannot fetch (the streaming list without its digests): why, in the place
    // of the download buttons it does not offer.
    Q_PROPERTY(bool showUnavailable READ showUnavailable NOTIFY changed)
    Q_PROPERTY(QString unavailableText READ unavailableText NOTIFY changed)
    Q_PROPERTY(QString redownloadLabel READ redownloadLabel NOTIFY changed)
    Q_PROPERTY(QString deleteLabel READ deleteLabel NOTIFY changed)
    Q_PROPERTY(QString deleteTooltip READ deleteTooltip NOTIFY changed)
    Q_PROPERTY(QString downloadLabel READ downloadLabel NOTIFY changed)
public:
    ModelSetBlock(ASRModelManager& manager, settings_pages::ModelSet set, QObject* parent = nullptr);

    QColor dotColor() const;
    QString statusText() const;
    QString versionLine() const;
    QString sizeLine() const;
    QString pathLine() const;
    bool pathKnown() const;
    QString purposeLine() const;
    bool showProgress() const;
    double progress() const;
    bool showFailure() const;
    QString failureText() const;
    bool showRedownloadFailure() const;
    QString redownloadFailureText() const;
    bool failureFirst() const { return set_ == settings_pages::ModelSet::streaming; }
    bool showRedownload() const { return buttons().redownload; }
    bool showDelete() const { return buttons().remove; }
    bool showDownload() const { return buttons().download; }
    bool showUnavailable() const;
    QString unavailableText() const;
    QString redownloadLabel() const;
    QString deleteLabel() const;
    QString deleteTooltip() const;
    QString downloadLabel() const;

    Q_INVOKABLE void download();
    Q_INVOKABLE void remove();
    // Downloads the set again beside the working one and swaps it in once verified; refused
    // (false) while a run of this set is going.
    Q_INVOKABLE bool redownload();

private:
    const ModelDownloadState& state() const;
    bool downloadable() const;
    settings_pages::ModelButtons buttons() const;
    ASRModelManager& manager_;
    settings_pages::ModelSet set_;
};

class LocalEngineSectionModel : public SettingsPageBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the voice page")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool showCard READ showCard NOTIFY changed)
    Q_PROPERTY(QObject* guide READ guide CONSTANT)
    Q_PROPERTY(kh::ModelSetBlock* offline READ offline CONSTANT)
    Q_PROPERTY(kh::ModelSetBlock* streaming READ streaming CONSTANT)
public:
    // `switchToCloud` is the card's "切到豆包云端" (the engine setting only).
    LocalEngineSectionModel(ASRModelManager& manager, std::function<void()> switchToCloud,
                            QObject* parent = nullptr);
    ~LocalEngineSectionModel() override;

    QString title() const;
    bool showCard() const;
    QObject* guide() const;
    FirstRunGuideModel& guideModel() const { return *guide_; }
    ModelSetBlock* offline() { return &offline_; }
    ModelSetBlock* streaming() { return &streaming_; }

private:
    ASRModelManager& manager_;
    std::unique_ptr<FirstRunGuideModel> guide_;
    ModelSetBlock offline_;
    ModelSetBlock streaming_;
};

}  // namespace kh
