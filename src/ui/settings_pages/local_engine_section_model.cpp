/*
 * Presents the local recogniser's offline and streaming model sets, each through a
 * `ModelSetBlock`, plus a first-run card. A block holds no copy of the download state: its getters
 * ask the shared `ASRModelManager` again whenever `changed` is emitted, and its actions are handed
 * to the manager, whose signals bring the result back. `LocalEngineSectionModel` owns both blocks
 * and the guide, while the manager is only referenced and must outlive them.
 */
#include "ui/settings_pages/local_engine_section_model.h"

#include "asr/models/asr_model_manager.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "ui/kit/theme.h"
#include "ui/model_prompt/first_run_guide_model.h"

namespace kh {

namespace {

using settings_pages::ModelSet;

// Shown for the offline set only while the manager has no manifest; the streaming version below is
// shown in every case.
constexpr const char* kOfflineVersion = "seaco-paraformer-zh-2024-2";
constexpr const char* kStreamingVersion = "tpass-stream-2024-1";

}  // namespace

ModelSetBlock::ModelSetBlock(ASRModelManager& manager, ModelSet set, QObject* parent)
    : SettingsPageBase(parent), manager_(manager), set_(set) {
    // Each set reports its state through its own signal, so progress in one set does not refresh
    // the other's block.
    const auto signal =
        set == ModelSet::offline ? &ASRModelManager::stateChanged : &ASRModelManager::streamingStateChanged;
    connect(&manager_, signal, this, &ModelSetBlock::changed);
    connect(&manager_, &ASRModelManager::manifestChanged, this, &ModelSetBlock::changed);
    // `dotColor` is taken from the theme, so a theme switch has to refresh the block even though
    // no model state changed.
    connect(&Theme::instance(), &Theme::changed, this, &ModelSetBlock::changed);
}

const ModelDownloadState& ModelSetBlock::state() const {
    return set_ == ModelSet::offline ? manager_.state() : manager_.streamingState();
}

// The offline set always counts as downloadable; the streaming set does so only when the manager
// says it is published, and `buttons` and `showUnavailable` both build on this answer.
bool ModelSetBlock::downloadable() const {
    return set_ == ModelSet::offline || manager_.streamingSetPublished();
}

settings_pages::ModelButtons ModelSetBlock::buttons() const {
    return settings_pages::modelButtons(set_, state(), downloadable());
}

bool ModelSetBlock::showUnavailable() const {
    // A failed state already says it in its failure line.
    const auto kind = state().kind;
    // An unpublished streaming set gets the note even when it is already installed (`ready`);
    // while it is downloading, the note stays hidden.
    return !downloadable() &&
           (kind == ModelDownloadState::Kind::notDownloaded || kind == ModelDownloadState::Kind::ready);
}

QString ModelSetBlock::unavailableText() const {
    return showUnavailable() ? toQString(AppL10n::tr("流式模型未随此版本发布（缺少校验值），无法下载"))
                             : QString();
}

QColor ModelSetBlock::dotColor() const {
    const Theme& theme = Theme::instance();
    switch (settings_pages::modelStateTone(state())) {
        case settings_pages::DotTone::orange:
            return theme.orange();
        case settings_pages::DotTone::green:
            return theme.green();
        case settings_pages::DotTone::red:
            return theme.red();
        case settings_pages::DotTone::grey:
            break;
    }
    return theme.secondary();
}

QString ModelSetBlock::statusText() const {
    return toQString(settings_pages::modelStateText(set_, state()));
}

QString ModelSetBlock::versionLine() const {
    if (set_ == ModelSet::streaming) return toQString(AppL10n::tr("版本: %@", kStreamingVersion));
    const auto& manifest = manager_.manifest();
    return toQString(AppL10n::tr("版本: %@", manifest ? manifest->version : std::string(kOfflineVersion)));
}

QString ModelSetBlock::sizeLine() const {
    if (set_ == ModelSet::streaming)
        return toQString(
            AppL10n::tr("大小: %@", settings_pages::fileByteCount(manager_.streamingTotalSize())));
    // A total below 1 means the size is not known yet, so the line says it will be fetched with
    // the download instead of showing zero bytes.
    const std::int64_t total = manager_.totalSize();
    return toQString(AppL10n::tr(
        "大小: %@", total < 1 ? AppL10n::tr("下载后获取") : settings_pages::fileByteCount(total)));
}

// The offline path depends only on a version directory being present, whatever the state. The
// streaming path also needs the `ready` state, so it is hidden during a download even if a
// directory exists.
bool ModelSetBlock::pathKnown() const {
    if (set_ == ModelSet::offline) return manager_.currentVersionDir().has_value();
    return state().kind == ModelDownloadState::Kind::ready && manager_.installedStreamingDir().has_value();
}

QString ModelSetBlock::pathLine() const {
    // This guard is what allows `dir` to be dereferenced below: `pathKnown` has just found a value
    // in the same optional that is fetched again here.
    if (!pathKnown()) return toQString(AppL10n::tr("路径: 下载后显示"));
    const auto dir =
        set_ == ModelSet::offline ? manager_.currentVersionDir() : manager_.installedStreamingDir();
    return toQString(AppL10n::tr("路径: %@", dir->string()));
}

QString ModelSetBlock::purposeLine() const {
    return set_ == ModelSet::offline
               ? toQString(AppL10n::tr("用途: 整段离线识别，作为本地 Paraformer 基础模型"))
               : toQString(AppL10n::tr("用途: PTT 实时出字，松手出精确定稿"));
}

bool ModelSetBlock::showProgress() const {
    return state().kind == ModelDownloadState::Kind::downloading;
}
double ModelSetBlock::progress() const {
    // Keeps the bar within its range: a reported 1.2 shows as 1.0, and any state other than
    // downloading gives 0.
    return showProgress() ? std::clamp(state().progress, 0.0, 1.0) : 0.0;
}
bool ModelSetBlock::showFailure() const {
    return state().kind == ModelDownloadState::Kind::failed;
}
QString ModelSetBlock::failureText() const {
    return showFailure() ? toQString(state().message) : QString();
}
// Differs from `showFailure`: here the old models are still in use, so the state stays `ready` and
// the manager keeps the message separately, per set.
bool ModelSetBlock::showRedownloadFailure() const {
    return state().kind == ModelDownloadState::Kind::ready &&
           !manager_.redownloadFailure(set_ == ModelSet::streaming).empty();
}
QString ModelSetBlock::redownloadFailureText() const {
    if (!showRedownloadFailure()) return {};
    return toQString(AppL10n::tr("重新下载失败，仍在使用原有模型: %@",
                                 manager_.redownloadFailure(set_ == ModelSet::streaming)));
}
QString ModelSetBlock::redownloadLabel() const {
    return toQString(AppL10n::tr("重新下载"));
}
QString ModelSetBlock::deleteLabel() const {
    return toQString(AppL10n::tr("删除模型"));
}
QString ModelSetBlock::deleteTooltip() const {
    return set_ == ModelSet::offline ? toQString(AppL10n::tr("删除离线模型"))
                                     : toQString(AppL10n::tr("删除流式模型"));
}
QString ModelSetBlock::downloadLabel() const {
    return toQString(AppL10n::tr("下载模型"));
}

void ModelSetBlock::download() {
    if (set_ == ModelSet::offline)
        manager_.downloadModels();
    else
        manager_.downloadStreamingModels();
}

void ModelSetBlock::remove() {
    if (set_ == ModelSet::offline)
        manager_.deleteModels();
    else
        manager_.deleteStreamingModels();
}

// Passes on the manager's answer, unlike `download` and `remove`, which report nothing directly
// and show their effect through the state.
bool ModelSetBlock::redownload() {
    return set_ == ModelSet::offline ? manager_.redownloadModels() : manager_.redownloadStreamingModels();
}

// The guide's download action fetches the offline set only. Its callback refers to the manager
// itself, not to this constructor's parameter, so it stays valid for as long as the manager lives.
LocalEngineSectionModel::LocalEngineSectionModel(ASRModelManager& manager,
                                                 std::function<void()> switchToCloud, QObject* parent)
    : SettingsPageBase(parent),
      manager_(manager),
      guide_(std::make_unique<FirstRunGuideModel>([&manager] { manager.downloadModels(); },
                                                  std::move(switchToCloud))),
      offline_(manager, ModelSet::offline),
      streaming_(manager, ModelSet::streaming) {
    bindFirstRunGuide(*guide_, manager_);
    // `showCard` reads only the offline state, so the streaming signal is not needed here; the
    // streaming block listens for it on its own.
    connect(&manager_, &ASRModelManager::stateChanged, this, &LocalEngineSectionModel::changed);
    // The guide has its own texts, so a language change seen by this section must be forwarded for
    // the card to be translated again.
    connect(this, &SettingsPageBase::languageRevisionChanged, guide_.get(),
            &FirstRunGuideModel::textsChanged);
}

// Defined where `FirstRunGuideModel` is a complete type, which the `unique_ptr` needs in order to
// delete it.
LocalEngineSectionModel::~LocalEngineSectionModel() = default;

QString LocalEngineSectionModel::title() const {
    return toQString(AppL10n::tr("本地 Paraformer"));
}

// A missing streaming set does not bring the card up, and the card goes away as soon as the
// offline download starts.
bool LocalEngineSectionModel::showCard() const {
    return manager_.state().kind == ModelDownloadState::Kind::notDownloaded;
}

// The section keeps ownership, so the pointer is valid only as long as the section exists.
QObject* LocalEngineSectionModel::guide() const {
    return guide_.get();
}

}  // namespace kh
