/*
 * Edits a working copy of one scene mode and writes it to the store when saved. Setters change
 * mode_ and emit changed, which rebuilds the three row lists (menu texts, key actions, bound
 * applications) from it. The applications to choose from are listed on a background queue and
 * arrive later on the main thread, where a counter discards outdated results. Text of excessive
 * length and unfinished actions are accepted while editing; save checks them, and on failure
 * leaves a message and keeps the sheet open.
 */
#include "ui/scenes/scene_editor_model.h"

#include "base/debug_log.h"
#include "base/serial_queue.h"
#include "base/text_utf8.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "scenes/scene_mode_store.h"
#include "ui/scenes/scene_texts.h"
#include "ui/scenes/shortcut_keys.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace kh {
namespace {

// Limits are in bytes and apply to the normalized text, not to what was typed.
bool withinLimits(const SceneModeCopy& copy) {
    if (normalizedTitle(copy.title).size() > SceneModeEditorModel::kTitleBytes) return false;
    const SceneModeCopy shown = copy.normalized();
    return std::none_of(shown.lines.begin(), shown.lines.end(),
                        [](const std::string& l) { return l.size() > SceneModeEditorModel::kLineBytes; });
}

// Gives "6/20" for 6 bytes used of a limit of 20. The casts pick one overload of QString::number
// whatever std::size_t is on the platform.
QString counter(std::size_t count, std::size_t limit) {
    return QString::number(qulonglong(count)) + QLatin1Char('/') + QString::number(qulonglong(limit));
}

}  // namespace

// The mode is taken by value, so edits stay here until save. An empty applications function is
// allowed and gives an empty list.
SceneModeEditorModel::SceneModeEditorModel(SceneModeStore& store, SceneModeDefinition mode,
                                           DeviceDisplayLanguage language, ApplicationList applications,
                                           QObject* parent)
    : QObject(parent),
      store_(store),
      mode_(std::move(mode)),
      language_(language),
      listApplications_(std::move(applications)) {
    // The rows follow every change of the copy, the language shown and the texts.
    connect(this, &SceneModeEditorModel::changed, this, &SceneModeEditorModel::refreshRows);
    // The rows hold translated labels, so a language change has to send changed as well as
    // textsChanged.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        emit textsChanged();
        emit changed();
    });
    // Nothing has emitted changed yet, so the first rows are built by hand, before the list of
    // applications is there.
    refreshRows();
    reloadApplications();
}

// Rebuilds all three lists in full from mode_. Card keys come from the field, the input or the
// application identifier, not from the position, so a card keeps its identity when its contents
// change. This runs on changed and therefore must not emit it.
void SceneModeEditorModel::refreshRows() {
    using Field = FieldRole;
    const SceneModeCopy c = currentCopy();
    const QVariantMap shown = texts();
    // These names are also keys of texts(), where the labels are looked up; a name missing there
    // would give an empty label.
    static const char* const kFields[] = {"title", "lineB", "lineC", "lineD"};
    std::vector<KeyedCardModel::Card> fields;
    for (std::size_t i = 0; i < 4; ++i) {
        // Index 0 is the title and 1 to 3 are the lines, so i = 2 is "lineC" and reads c.lines[1].
        // Sizes are UTF-8 bytes of the text as it stands: two Chinese characters such as "编辑"
        // count as 6. Since withinLimits measures the normalized text, its count can differ from
        // this one.
        const std::size_t bytes = i == 0 ? c.title.size() : c.lines[i - 1].size();
        const std::size_t limit = i == 0 ? kTitleBytes : kLineBytes;
        const QString key = QLatin1String(kFields[i]);
        fields.push_back(KeyedCardModel::Card(key)
                             .set(Field::field, key)
                             .set(Field::label, shown.value(key))
                             .set(Field::counter, counter(bytes, limit))
                             .set(Field::overLimit, bytes > limit));
    }
    copyFields_.setCards(std::move(fields));

    const QStringList tags = choiceTags();
    std::vector<KeyedCardModel::Card> actions;
    for (SceneModeInput input : allSceneModeInputs()) {
        const SceneModeAction a = actionFor(input);
        QString label;
        // A key or application action that is not filled in yet shows a prompt as its label. For
        // the other kinds the label stays empty.
        if (a.kind == SceneModeAction::Kind::keyStroke)
            label = a.keyCode ? toQString(shortcutLabel(*a.keyCode, a.modifiers.value_or(0)))
                              : toQString(AppL10n::tr("录制快捷键"));
        else if (a.kind == SceneModeAction::Kind::activateApp)
            label = a.displayName ? toQString(*a.displayName) : toQString(AppL10n::tr("选择 App…"));
        // The choice is an index into choiceTags(): 0 is "none", the semantic actions follow, then
        // "key" and "app". It is -1 when the current tag is not offered, for example a semantic
        // action missing from offeredSemanticActions().
        actions.push_back(KeyedCardModel::Card(toQString(std::string(toRaw(input))))
                              .set(ActionRole::input, toQString(sceneInputName(input)))
                              .set(ActionRole::choice, int(tags.indexOf(toQString(currentTag(input)))))
                              .set(ActionRole::kind, toQString(std::string(toRaw(a.kind))))
                              .set(ActionRole::label, label));
    }
    actionRows_.setCards(std::move(actions));

    std::vector<KeyedCardModel::Card> bindings;
    // Keyed by the case-folded identifier, the same form addBinding and removeBinding compare by.
    for (const auto& b : mode_.appBindings)
        bindings.push_back(KeyedCardModel::Card(toQString(utf8::foldCase(b.bundleIdentifier)))
                               .set(BindingRole::name, toQString(b.appName))
                               .set(BindingRole::identifier, toQString(b.bundleIdentifier)));
    bindingRows_.setCards(std::move(bindings));
}

// Starts a new listing and makes earlier ones outdated by raising the counter. The old
// applications stay in place until the new list arrives.
void SceneModeEditorModel::reloadApplications() {
    const std::uint64_t listing = ++listing_;
    if (!listApplications_) {
        applicationsArrived(listing, {});
        return;
    }
    // Reading every desktop entry can take long (a slow disk, a large folder): off the main thread.
    // The queue outlives every editor, so closing one never waits for its list.
    static SerialQueue queue("scene-applications");
    // The model may be gone by the time the list is ready. The worker gets a copy of the listing
    // function and does not touch the model; the guarded pointer is tested back on the main
    // thread, where the model is used. The listing function itself must therefore be fit to run
    // off the main thread.
    QPointer<SceneModeEditorModel> self(this);
    queue.post([self, listing, list = listApplications_] {
        postToMain([self, listing, applications = list()]() mutable {
            if (self) self->applicationsArrived(listing, std::move(applications));
        });
    });
}

void SceneModeEditorModel::applicationsArrived(std::uint64_t listing,
                                               std::vector<SceneModeAppReference> applications) {
    // If a reload starts as listing 2 while 1 is still running, the result of 1 is dropped here
    // and the result of 2 is kept, after which listed_ equals listing_ again.
    if (listing != listing_) return;  // a later list is on its way
    listed_ = listing;
    applications_ = std::move(applications);
    emit changed();
}

// Chooses which language's copy the text fields show and edit; the copies themselves stay as they
// are. Numbers outside 0 to 2 are ignored, so the cast yields one of the three languages.
void SceneModeEditorModel::setLanguage(int language) {
    if (language < 0 || language > 2 || language == int(language_)) return;
    language_ = DeviceDisplayLanguage(language);
    emit changed();
}

SceneModeCopy SceneModeEditorModel::currentCopy() const {
    return mode_.copy.copyFor(language_);
}

// Stores the whole copy under the language being edited. The two Chinese copies are optional, so
// the first edit in such a language creates one, made of whatever copyFor returned plus the edited
// field.
void SceneModeEditorModel::setCurrentCopy(SceneModeCopy copy) {
    switch (language_) {
        case DeviceDisplayLanguage::english:
            mode_.copy.english = std::move(copy);
            break;
        case DeviceDisplayLanguage::simplifiedChinese:
            mode_.copy.simplifiedChinese = std::move(copy);
            break;
        case DeviceDisplayLanguage::traditionalChinese:
            mode_.copy.traditionalChinese = std::move(copy);
            break;
    }
    emit changed();
}

QString SceneModeEditorModel::title() const {
    return toQString(currentCopy().title);
}

QStringList SceneModeEditorModel::lines() const {
    QStringList out;
    for (const std::string& l : currentCopy().lines)
        out << toQString(l);
    return out;
}

// Text over the limit is stored as typed and marked by the counter, so the user can shorten it;
// save is where it is refused.
void SceneModeEditorModel::setTitle(const QString& text) {
    SceneModeCopy c = currentCopy();
    c.title = text.toStdString();
    setCurrentCopy(std::move(c));
}

// Index 0, 1 and 2 are the lines B, C and D.
void SceneModeEditorModel::setLine(int index, const QString& text) {
    if (index < 0 || index > 2) return;
    SceneModeCopy c = currentCopy();
    c.lines[std::size_t(index)] = text.toStdString();
    setCurrentCopy(std::move(c));
}

// An input without an entry gets a default action. Using find rather than operator[] keeps reading
// from adding entries to the mode.
SceneModeAction SceneModeEditorModel::actionFor(SceneModeInput input) const {
    const auto it = mode_.actions.find(std::string(toRaw(input)));
    return it == mode_.actions.end() ? SceneModeAction{} : it->second;
}

// Replaces the whole action, so the caller must fill in each part that is to survive.
void SceneModeEditorModel::setAction(SceneModeInput input, SceneModeAction action) {
    mode_.actions[std::string(toRaw(input))] = std::move(action);
    emit changed();
}

// Gives the tag in the spelling choiceTags() uses, as refreshRows finds the selected choice by
// comparing the two. A semantic action without a value gives a bare "semantic:".
std::string SceneModeEditorModel::currentTag(SceneModeInput input) const {
    const SceneModeAction a = actionFor(input);
    switch (a.kind) {
        case SceneModeAction::Kind::none:
            return "none";
        case SceneModeAction::Kind::semantic:
            return "semantic:" + (a.semantic ? std::string(toRaw(*a.semantic)) : std::string());
        case SceneModeAction::Kind::keyStroke:
            return "key";
        case SceneModeAction::Kind::activateApp:
            return "app";
    }
    return {};
}

// Must keep the same order and length as choiceLabels(), because the view's choice index refers to
// both.
QStringList SceneModeEditorModel::choiceTags() const {
    QStringList out{QStringLiteral("none")};
    for (DeviceSemanticAction a : offeredSemanticActions())
        out << QStringLiteral("semantic:") + toQString(std::string(toRaw(a)));
    out << QStringLiteral("key") << QStringLiteral("app");
    return out;
}

QStringList SceneModeEditorModel::choiceLabels() const {
    QStringList out{toQString(AppL10n::tr("无动作"))};
    for (DeviceSemanticAction a : offeredSemanticActions())
        out << toQString(semanticActionName(a));
    out << toQString(AppL10n::tr("自定义快捷键")) << toQString(AppL10n::tr("激活 App"));
    return out;
}

// Builds a fresh action, so a key code or application from the former choice does not linger.
// "key" and "app" just set the kind; setShortcut and setActionApplication supply the rest. An
// unknown tag or row leaves the mode as it was.
void SceneModeEditorModel::choose(int row, const QString& tag) {
    const auto& inputs = allSceneModeInputs();
    if (row < 0 || row >= int(inputs.size())) return;
    SceneModeAction a;
    if (tag == QStringLiteral("none")) {
        a.kind = SceneModeAction::Kind::none;
    } else if (tag == QStringLiteral("key")) {
        a.kind = SceneModeAction::Kind::keyStroke;
        a.displayName = AppL10n::tr("录制快捷键");
    } else if (tag == QStringLiteral("app")) {
        a.kind = SceneModeAction::Kind::activateApp;
    } else if (tag.startsWith(QStringLiteral("semantic:"))) {
        // "semantic:" is 9 characters long; what follows is the raw name of the action.
        const auto semantic = deviceSemanticActionFromRaw(tag.mid(9).toStdString());
        if (!semantic) return;
        a.kind = SceneModeAction::Kind::semantic;
        a.semantic = semantic;
    } else {
        return;
    }
    setAction(inputs[std::size_t(row)], std::move(a));
}

// The modifiers come as a double because that is QML's number type and the flags are held in 64
// bits, more than an int carries.
void SceneModeEditorModel::setShortcut(int row, int keyCode, double modifiers) {
    const auto& inputs = allSceneModeInputs();
    // The key code is stored in 16 bits, so 65536 would wrap to 0 if it were let through.
    if (row < 0 || row >= int(inputs.size()) || keyCode < 0 || keyCode > 0xFFFF || modifiers < 0) return;
    SceneModeAction a;
    a.kind = SceneModeAction::Kind::keyStroke;
    a.keyCode = std::uint16_t(keyCode);
    // Bits outside the allowed set are dropped before the label is made, so the label describes
    // exactly what is stored.
    a.modifiers = std::uint64_t(modifiers) & SceneModeAction::kAllowedModifiers;
    a.displayName = shortcutLabel(*a.keyCode, *a.modifiers);
    setAction(inputs[std::size_t(row)], std::move(a));
}

// The index refers to the list held at the moment, in the order of applicationNames(). A reload
// replaces that list, so an index must not be kept across one.
std::optional<SceneModeAppReference> SceneModeEditorModel::application(int index) const {
    if (index < 0 || index >= int(applications_.size())) return std::nullopt;
    return applications_[std::size_t(index)];
}

QStringList SceneModeEditorModel::applicationNames() const {
    QStringList out;
    for (const auto& app : applications_)
        out << toQString(app.appName);
    return out;
}

// Copies the identifier and the name into the action, so it does not depend on the application
// list staying loaded.
void SceneModeEditorModel::setActionApplication(int row, int applicationIndex) {
    const auto& inputs = allSceneModeInputs();
    const auto app = application(applicationIndex);
    if (row < 0 || row >= int(inputs.size()) || !app) return;
    SceneModeAction a;
    a.kind = SceneModeAction::Kind::activateApp;
    a.bundleIdentifier = app->bundleIdentifier;
    a.displayName = app->appName;
    setAction(inputs[std::size_t(row)], std::move(a));
}

void SceneModeEditorModel::addBinding(int applicationIndex) {
    const auto app = application(applicationIndex);
    if (!app) return;
    // Identifiers that differ just in case count as one application. Adding one that is already
    // bound moves it to the end with its new name: A, B becomes B, A after adding A again.
    const std::string key = utf8::foldCase(app->bundleIdentifier);
    std::erase_if(mode_.appBindings,
                  [&](const auto& b) { return utf8::foldCase(b.bundleIdentifier) == key; });
    mode_.appBindings.push_back(*app);
    emit changed();
}

void SceneModeEditorModel::removeBinding(int index) {
    if (index < 0 || index >= int(mode_.appBindings.size())) return;
    // The key is a copy, since erasing shifts the elements it was read from. Entries that equal it
    // apart from case go too.
    const std::string key = utf8::foldCase(mode_.appBindings[std::size_t(index)].bundleIdentifier);
    std::erase_if(mode_.appBindings,
                  [&](const auto& b) { return utf8::foldCase(b.bundleIdentifier) == key; });
    emit changed();
}

// Checks the working copy, then writes it to the store and asks for the sheet to be closed. mode_
// is left unchanged throughout, so after a refusal the user goes on from the same edits.
bool SceneModeEditorModel::save() {
    // Returns false so that a failed check can leave save in one statement.
    const auto refuse = [this](std::string message) {
        validationMessage_ = std::move(message);
        emit changed();
        return false;
    };
    const SceneModeLocalizedCopy& copy = mode_.copy;
    // The languages not on screen are checked too, so the text that is too long may be in another
    // language than the one shown. The English copy is mandatory, the Chinese ones count if they
    // exist.
    bool fits = withinLimits(copy.english);
    if (copy.simplifiedChinese) fits = fits && withinLimits(*copy.simplifiedChinese);
    if (copy.traditionalChinese) fits = fits && withinLimits(*copy.traditionalChinese);
    if (!fits) return refuse(AppL10n::tr("设备菜单文字超过长度限制，请缩短后再保存。"));
    // A mode without an English title cannot be imported again: a backup holding it would fail.
    if (normalizedTitle(copy.english.title).empty()) return refuse(AppL10n::tr("请填写英文标题后再保存。"));
    if (std::any_of(mode_.actions.begin(), mode_.actions.end(),
                    [](const auto& e) { return !e.second.isValid(); }))
        return refuse(AppL10n::tr("请完成快捷键或 App 的设置后再保存。"));

    // The mode is written without its bindings, which are then made one by one through bind.
    SceneModeDefinition written = mode_;
    const std::vector<SceneModeAppReference> bindings = std::move(written.appBindings);
    // A moved-from vector has no specified contents, so it is emptied explicitly.
    written.appBindings.clear();
    // Nothing the store throws may leave a view action (it would end the application): the sheet
    // stays open with the reason.
    try {
        // The mode goes in before its bindings, which refer to it by id. If a bind throws, the
        // update has already been made, and the sheet still holds the full list for another try.
        store_.update(written);
        for (const auto& b : bindings)
            store_.bind(b.appName, b.bundleIdentifier, written.id);
    } catch (const std::exception& e) {
        debugLog(std::string("[SceneModes] saving a mode failed: ") + e.what());
        return refuse(AppL10n::tr("保存失败：%@", std::string(e.what())));
    }
    // An earlier refusal's message is cleared first. The close request comes last, since its
    // receiver may dispose of this editor.
    validationMessage_.reset();
    emit changed();
    emit closeRequested();
    return true;
}

// Nothing has to be undone, as the edits are in mode_ and reach the store through save.
void SceneModeEditorModel::cancel() {
    emit closeRequested();
}

// "title", "lineB", "lineC" and "lineD" also serve refreshRows as row labels, so they must match
// its field names.
QVariantMap SceneModeEditorModel::texts() const {
    return {
        {QStringLiteral("header"), toQString(AppL10n::tr("编辑情景模式"))},
        {QStringLiteral("cancel"), toQString(AppL10n::tr("取消"))},
        {QStringLiteral("save"), toQString(AppL10n::tr("保存"))},
        {QStringLiteral("language"), toQString(AppL10n::tr("设备显示语言"))},
        {QStringLiteral("menu"), toQString(AppL10n::tr("设备菜单内容"))},
        {QStringLiteral("title"), toQString(AppL10n::tr("标题"))},
        {QStringLiteral("lineB"), toQString(AppL10n::tr("B 行"))},
        {QStringLiteral("lineC"), toQString(AppL10n::tr("C 行"))},
        {QStringLiteral("lineD"), toQString(AppL10n::tr("D 行"))},
        {QStringLiteral("lockNote"), toQString(AppL10n::tr("D 单击退出、长按切换是固定操作，不能覆盖。"))},
        {QStringLiteral("actions"), toQString(AppL10n::tr("按键动作"))},
        {QStringLiteral("apps"), toQString(AppL10n::tr("关联 App"))},
        {QStringLiteral("addApp"), toQString(AppL10n::tr("添加 App…"))},
        {QStringLiteral("pressShortcut"), toQString(AppL10n::tr("请按快捷键…"))},
        {QStringLiteral("chooseAppTitle"), toQString(AppL10n::tr("选择要绑定的 App"))},
    };
}

}  // namespace kh
