/*
 * Connects the manager sheet to the mode store, the file panels and three child sheets. Changes in
 * the store come back through modesChanged, which is passed on as changed, and that signal also
 * rebuilds the cards; the actions therefore don't update cards themselves. File work goes to a
 * serial queue with copies of what it needs, and its result is posted back before any member is
 * touched. A child sheet exists while its pointer is set, and each open or close emits changed so
 * that the view reads the pointer again.
 */
#include "ui/scenes/scene_manager_model.h"

#include "base/atomic_file.h"
#include "base/serial_queue.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "scenes/scene_mode_store.h"
#include "ui/scenes/scene_ai_maker_model.h"
#include "ui/scenes/scene_file_picker.h"
#include "ui/scenes/scene_import_preview_model.h"

#include <QStringList>

#include <algorithm>

namespace kh {
namespace {

std::string readFailure(const ReadResult& read) {
    // Shifting right by 20 bits divides by 1,048,576, so the byte limit is shown in whole MiB,
    // rounded down.
    if (read.failure == ReadResult::Failure::tooLarge)
        return AppL10n::tr("文件超过导入大小上限（%@）。",
                           std::to_string(SceneManagerModel::kMaxImportBytes >> 20) + " MiB");
    if (read.failure == ReadResult::Failure::notRegular) return "The file is not a regular file.";
    return read.error.empty() ? std::string("The file could not be read.") : read.error;
}

}  // namespace

SceneManagerModel::SceneManagerModel(SceneManagerPorts ports, QObject* parent)
    : QObject(parent), ports_(std::move(ports)), files_(std::make_unique<SerialQueue>("scenes.files")) {
    // Whatever the sheet shows again, the cards follow (the store's modes, the device language).
    connect(this, &SceneManagerModel::changed, this, &SceneManagerModel::refreshCards);
    // Signal to signal: a store change runs refreshCards first, since that connection was made
    // before any outside listener could attach to changed.
    connect(&ports_.store, &SceneModeStore::modesChanged, this, &SceneManagerModel::changed);
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        emit textsChanged();
        emit changed();
    });
    // The signals only report later changes, so the first set of cards is built here.
    refreshCards();
}

// Defined here because destroying the unique_ptr needs the full SerialQueue type, which the header
// only declares.
SceneManagerModel::~SceneManagerModel() = default;

QString SceneManagerModel::summary() const {
    return toQString(AppL10n::tr("已启用 %@/%@", std::to_string(ports_.store.enabledCount()),
                                 std::to_string(ports_.store.modes().size())));
}

QString SceneManagerModel::storeError() const {
    return toQString(ports_.store.lastError().value_or(""));
}

bool SceneManagerModel::showsStoreError() const {
    return ports_.store.lastError().has_value();
}

std::vector<SceneModeDefinition> SceneManagerModel::sortedModes() const {
    std::vector<SceneModeDefinition> modes = ports_.store.modes();
    // Works on a copy, so the store keeps its own order. Modes a, b, c with orders 2, 1, 1 come
    // out as b, c, a.
    std::stable_sort(modes.begin(), modes.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
    return modes;
}

void SceneManagerModel::refreshCards() {
    // Asked for on every rebuild, not kept, so the cards follow the device language of the moment.
    const DeviceDisplayLanguage language = ports_.deviceLanguage();
    std::vector<KeyedCardModel::Card> out;
    for (const auto& mode : sortedModes()) {
        const SceneModeCopy copy = mode.copy.copyFor(language);
        QStringList lines;
        for (const auto& l : copy.lines)
            lines << toQString(l);
        std::string apps;
        for (const auto& b : mode.appBindings)
            apps += (apps.empty() ? "" : " · ") + b.appName;
        out.push_back(
            KeyedCardModel::Card(toQString(mode.id))
                .set(Role::modeId, toQString(mode.id))
                .set(Role::title, toQString(copy.title))
                .set(Role::lines, lines)
                .set(Role::builtIn, mode.builtInKind.has_value())
                .set(Role::modeEnabled, mode.isEnabled)
                .set(Role::applications, toQString(apps.empty() ? AppL10n::tr("未绑定 App") : apps)));
    }
    cards_.setCards(std::move(out));
}

void SceneManagerModel::addMode() {
    // When the store returns no mode, no editor opens.
    if (auto mode = ports_.store.addMode()) edit(toQString(mode->id));
}

void SceneManagerModel::edit(const QString& id) {
    const auto& modes = ports_.store.modes();
    const auto it =
        std::find_if(modes.begin(), modes.end(), [&](const auto& m) { return toQString(m.id) == id; });
    // An open editor is kept: a second request is ignored, so unsaved edits aren't replaced. An id
    // that is no longer in the store is ignored too.
    if (it == modes.end() || editor_) return;
    editor_ = new SceneModeEditorModel(ports_.store, *it, ports_.deviceLanguage(), ports_.applications, this);
    connect(editor_, &SceneModeEditorModel::closeRequested, this, &SceneManagerModel::closeEditor);
    emit changed();
}

void SceneManagerModel::closeEditor() {
    if (!editor_) return;
    // The editor's own closeRequested leads here, so it may still be emitting; deleteLater lets
    // that call finish first. The pointer is cleared before changed, so the view no longer reads
    // the old editor.
    editor_->deleteLater();
    editor_ = nullptr;
    emit changed();
}

void SceneManagerModel::duplicate(const QString& id) {
    ports_.store.duplicate(id.toStdString());
}

// Only remembers the id; the store is untouched until confirmDelete, and a later request replaces
// the earlier one.
void SceneManagerModel::requestDelete(const QString& id) {
    pendingDelete_ = id.toStdString();
    emit changed();
}

// Looked up afresh each time, so the title is empty once the mode has left the store.
QString SceneManagerModel::pendingDeleteTitle() const {
    if (!pendingDelete_) return {};
    for (const auto& mode : sortedModes())
        if (mode.id == *pendingDelete_) return toQString(mode.copy.copyFor(ports_.deviceLanguage()).title);
    return {};
}

void SceneManagerModel::confirmDelete() {
    if (!pendingDelete_) return;
    // Takes the id and clears the pending state before calling the store, so a modesChanged
    // emitted during the deletion already finds the confirmation closed.
    const std::string id = *std::exchange(pendingDelete_, std::nullopt);
    ports_.store.deleteMode(id);
    emit changed();
}

void SceneManagerModel::cancelDelete() {
    pendingDelete_.reset();
    emit changed();
}

void SceneManagerModel::restore(const QString& id) {
    ports_.store.restoreBuiltIn(id.toStdString());
}

void SceneManagerModel::move(const QString& id, int offset) {
    ports_.store.move(id.toStdString(), offset);
}

void SceneManagerModel::setEnabled(const QString& id, bool enabled) {
    ports_.store.setEnabled(enabled, id.toStdString());
}

void SceneManagerModel::importScenes() {
    const auto file = ports_.picker.chooseImportFile(AppL10n::tr("导入情景模式"));
    if (!file) return;
    // Counted before posting and uncounted when the result is back on this thread, so busy()
    // covers the whole way, cancelled panels excepted.
    ++fileJobs_;
    // The ids are copied here because the worker must not read the store, which belongs to the
    // main thread.
    std::set<std::string> takenIds;
    for (const auto& mode : ports_.store.modes())
        takenIds.insert(mode.id);
    files_->post([this, file = *file, takenIds = std::move(takenIds)]() mutable {
        struct Read {
            ReadResult read;
            std::optional<SceneModeDocumentError> error;
            std::optional<SceneModePreparedImport> prepared;
        };
        // Shared so that the closure posted back stays cheap to copy and can still move the
        // prepared import out, although its own captures are const.
        auto outcome = std::make_shared<Read>();
        outcome->read = readFileReporting(file, kMaxImportBytes);
        // Three results are possible: no bytes (the read failed), bytes without a prepared import
        // (decoding or validation refused them), or a prepared import. The posted step tests them
        // in that order.
        if (outcome->read.bytes) {
            SceneModeDecodeResult decoded = SceneModeStore::decodeAndValidate(*outcome->read.bytes);
            outcome->error = decoded.error;
            if (decoded.document)
                outcome->prepared =
                    SceneModeStore::prepareImport(std::move(*decoded.document), std::move(takenIds));
        }
        postTo(this, [this, outcome] {
            --fileJobs_;
            if (!outcome->read.bytes) {
                message_ = AppL10n::tr("导入失败：%@", readFailure(outcome->read));
                emit changed();
                return;
            }
            if (!outcome->prepared) {
                message_ = AppL10n::tr("导入失败：%@",
                                       outcome->error ? outcome->error->description() : std::string());
                emit changed();
                return;
            }
            // A preview left from an earlier import is replaced, so at most one is open.
            closePreview();
            // Rows are built before the prepared import is moved from on the next statement, and
            // against the store's modes as they are now, not as they were when the file was
            // picked.
            auto rows = sceneImportPreview(outcome->prepared->document, ports_.store.modes(),
                                           ports_.deviceLanguage());
            preview_ = new SceneImportPreviewModel(std::move(*outcome->prepared), std::move(rows), this);
            connect(preview_, &SceneImportPreviewModel::confirmed, this, &SceneManagerModel::confirmImport);
            connect(preview_, &SceneImportPreviewModel::cancelled, this, &SceneManagerModel::cancelImport);
            emit changed();
        });
    });
}

void SceneManagerModel::confirmImport() {
    if (!preview_) return;
    // prepared() is a reference into the preview, so the import has to run before the preview is
    // closed.
    const SceneModeImportResult result = ports_.store.importDocument(preview_->prepared());
    if (result.added)
        message_ = AppL10n::tr("已导入 %@ 个情景模式", std::to_string(*result.added));
    else
        message_ = AppL10n::tr("导入失败：%@", result.error ? result.error->description() : std::string());
    // Also publishes the message set above: closePreview emits changed, so no further emit is
    // needed here.
    closePreview();
}

// Nothing has been written to the store before confirmation, so dropping the preview is all a
// cancel takes.
void SceneManagerModel::cancelImport() {
    closePreview();
}

void SceneManagerModel::closePreview() {
    if (!preview_) return;
    preview_->deleteLater();
    preview_ = nullptr;
    emit changed();
}

void SceneManagerModel::exportAll() {
    exportScenes(std::nullopt);
}

void SceneManagerModel::exportMode(const QString& id) {
    exportScenes(std::set<std::string>{id.toStdString()});
}

// Shared by both exports: exportAll passes no set of ids, exportMode a set holding one.
void SceneManagerModel::exportScenes(const std::optional<std::set<std::string>>& ids) {
    const auto file = ports_.picker.chooseExportFile(AppL10n::tr("导出情景模式"), kExportFileName);
    if (!file) return;
    ++fileJobs_;
    // The modes are gathered on the main thread when the job is posted, so the worker encodes its
    // own copy and edits made meanwhile don't reach this file.
    files_->post([this, file = *file, modes = ports_.store.modesToExport(ids)] {
        // Mode 0644 gives the owner read and write access and everyone else read access.
        WriteResult written = writeFileAtomically(file, SceneModeStore::exportDocument(modes), 0644);
        postTo(this, [this, written = std::move(written)] {
            --fileJobs_;
            message_ =
                written.ok ? AppL10n::tr("情景模式已导出") : AppL10n::tr("导出失败：%@", written.error);
            emit changed();
        });
    });
}

void SceneManagerModel::openAIMaker() {
    if (aiMaker_) return;
    // The maker gets importScenes as a callback, so an import started from its sheet takes the
    // same path through picker, worker and preview.
    aiMaker_ = new SceneAIMakerModel(
        ports_.clipboard, [this] { importScenes(); }, this);
    connect(aiMaker_, &SceneAIMakerModel::closeRequested, this, &SceneManagerModel::closeAIMaker);
    emit changed();
}

void SceneManagerModel::closeAIMaker() {
    if (!aiMaker_) return;
    // Deferred for the same reason as in closeEditor: the maker's own signal leads here.
    aiMaker_->deleteLater();
    aiMaker_ = nullptr;
    emit changed();
}

void SceneManagerModel::done() {
    emit closeRequested();
}

QVariantMap SceneManagerModel::texts() const {
    return {
        {QStringLiteral("title"), toQString(AppL10n::tr("情景模式管理"))},
        {QStringLiteral("import"), toQString(AppL10n::tr("导入…"))},
        {QStringLiteral("exportAll"), toQString(AppL10n::tr("导出全部…"))},
        {QStringLiteral("ai"), toQString(AppL10n::tr("AI 制作…"))},
        {QStringLiteral("add"), toQString(AppL10n::tr("新建"))},
        {QStringLiteral("done"), toQString(AppL10n::tr("完成"))},
        {QStringLiteral("builtIn"), toQString(AppL10n::tr("内置"))},
        {QStringLiteral("edit"), toQString(AppL10n::tr("编辑"))},
        {QStringLiteral("duplicate"), toQString(AppL10n::tr("复制"))},
        {QStringLiteral("export"), toQString(AppL10n::tr("导出"))},
        {QStringLiteral("restore"), toQString(AppL10n::tr("恢复默认"))},
        {QStringLiteral("delete"), toQString(AppL10n::tr("删除"))},
        {QStringLiteral("cancel"), toQString(AppL10n::tr("取消"))},
        {QStringLiteral("footer"), toQString(AppL10n::tr("D 单击退出 / 长按切换"))},
        {QStringLiteral("deleteTitle"), toQString(AppL10n::tr("删除这个情景模式？"))},
        {QStringLiteral("deleteMessage"), toQString(AppL10n::tr("删除后可通过导入备份恢复。"))},
    };
}

}  // namespace kh
