/*
 * Derives the first-run prompt's rows, texts and button state from one stored ModelDownloadState.
 * setState() replaces that state and emits changed, after which the view reads the getters again;
 * nothing derived is cached. User actions leave through the two callbacks given to the
 * constructor, and bindFirstRunGuide feeds in the store's state.
 */
#include "ui/model_prompt/first_run_guide_model.h"

#include "l10n/app_l10n.h"
#include "l10n/language_change.h"

#include <QPointer>

#include <cmath>

namespace kh {

FirstRunGuideModel::FirstRunGuideModel(std::function<void()> startDownload,
                                       std::function<void()> switchToCloud, QObject* parent)
    : QObject(parent), startDownload_(std::move(startDownload)), switchToCloud_(std::move(switchToCloud)) {
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        emit textsChanged();
        emit changed();  // the progress text
    });
}

void FirstRunGuideModel::setState(const ModelDownloadState& state) {
    // An equal state emits nothing, so repeated store notifications cost no view update.
    if (state == state_) return;
    state_ = state;
    emit changed();
}

QString FirstRunGuideModel::title() const {
    return AppL10n::qtr(QStringLiteral("首次使用需先下载离线模型"));
}

QString FirstRunGuideModel::explanation() const {
    return AppL10n::qtr(QStringLiteral("本地识别依赖 SeACo-Paraformer；未下载前，本地 ASR 不会生效。"));
}

QString FirstRunGuideModel::downloadLabel() const {
    return AppL10n::qtr(QStringLiteral("下载模型"));
}
QString FirstRunGuideModel::cloudLabel() const {
    return AppL10n::qtr(QStringLiteral("切到豆包云端"));
}

// Verifying counts as downloading here but not in showProgress(): the button stays disabled while
// the progress row is already hidden.
bool FirstRunGuideModel::isDownloading() const {
    return state_.kind == ModelDownloadState::Kind::downloading ||
           state_.kind == ModelDownloadState::Kind::verifying;
}

QString FirstRunGuideModel::progressText() const {
    if (!showProgress()) return {};
    // Whole percent, cut toward zero (0.426 shows 42).
    const auto percent = static_cast<long long>(std::trunc(state_.progress * 100.0));
    // The cut applies to the binary product, so 0.29 shows 28: 0.29 * 100.0 is slightly below 29.
    return QString::fromStdString(AppL10n::tr("下载中 %@%", std::to_string(percent)));
}

QString FirstRunGuideModel::failureText() const {
    return showFailure() ? QString::fromStdString(state_.message) : QString();
}

void FirstRunGuideModel::download() {
    // Checked here too, so a call that does not come from the disabled button cannot start a
    // second download.
    if (isDownloading() || !startDownload_) return;
    startDownload_();
}

void FirstRunGuideModel::switchToCloud() {
    if (switchToCloud_) switchToCloud_();
}

// Only state flows through this binding; download() runs the callback given to the constructor.
void bindFirstRunGuide(FirstRunGuideModel& model, ASRModelManager& store) {
    // Copied once up front, since the signal reports only later changes.
    model.setState(store.state());
    QPointer<FirstRunGuideModel> guard(&model);
    QObject::connect(&store, &ASRModelManager::stateChanged, &model, [guard, &store] {
        if (guard) guard->setState(store.state());
    });
}

}  // namespace kh
