#pragma once
// The first-run model prompt's rules: which rows show, whether "下载模型" is enabled, the progress
// value and its text, the failure message. The local engine section's card
// (settings_pages/ModelGuideCard.qml) lays them out; it follows the model store's offline state.

#include <QObject>
#include <QString>

#include <functional>

#include "asr/models/asr_model_manager.h"

namespace kh {

class FirstRunGuideModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY textsChanged)
    Q_PROPERTY(QString explanation READ explanation NOTIFY textsChanged)
    Q_PROPERTY(QString downloadLabel READ downloadLabel NOTIFY textsChanged)
    Q_PROPERTY(QString cloudLabel READ cloudLabel NOTIFY textsChanged)
    Q_PROPERTY(bool downloadEnabled READ downloadEnabled NOTIFY changed)
    Q_PROPERTY(bool showProgress READ showProgress NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(bool showFailure READ showFailure NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
public:
    FirstRunGuideModel(std::function<void()> startDownload, std::function<void()> switchToCloud,
                       QObject* parent = nullptr);

    void setState(const ModelDownloadState& state);
    const ModelDownloadState& state() const { return state_; }

    QString title() const;
    QString explanation() const;
    QString downloadLabel() const;
    QString cloudLabel() const;
    bool isDownloading() const;
    bool downloadEnabled() const { return !isDownloading(); }
    bool showProgress() const { return state_.kind == ModelDownloadState::Kind::downloading; }
    double progress() const { return showProgress() ? state_.progress : 0.0; }
    QString progressText() const;
    bool showFailure() const { return state_.kind == ModelDownloadState::Kind::failed; }
    QString failureText() const;

    // "下载模型": starts the offline download and returns at once (ignored while one runs).
    Q_INVOKABLE void download();
    // "切到豆包云端": only the engine setting changes.
    Q_INVOKABLE void switchToCloud();

signals:
    void changed();
    // The fixed texts, after a change of the interface language.
    void textsChanged();

private:
    std::function<void()> startDownload_;
    std::function<void()> switchToCloud_;
    ModelDownloadState state_;
};

// Makes `model` follow `store`'s offline state and start its download.
void bindFirstRunGuide(FirstRunGuideModel& model, ASRModelManager& store);

}  // namespace kh
