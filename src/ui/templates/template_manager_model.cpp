/*
 * Keeps a list of cards in step with the template store. User actions go to the store by template
 * id and do not touch the cards; the store's changed signal then runs refresh(), which builds the
 * whole list again. The editor likewise writes to the store and not to this model. The store is
 * held by reference and has to outlive the model and its editor.
 */
#include "ui/templates/template_manager_model.h"

#include <optional>
#include <string>

#include "assist/prompt_template_store.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "ui/templates/store_problem_text.h"

namespace kh {

namespace {
constexpr double kDisabledOpacity = 0.58;
}  // namespace

TemplateManagerModel::TemplateManagerModel(PromptTemplateStore& store,
                                           std::function<DeviceDisplayLanguage()> deviceLanguage,
                                           QObject* parent)
    : CardManagerModel(QMetaEnum::fromType<Role>(), std::move(deviceLanguage), parent), store_(store) {
    connect(&store_, &PromptTemplateStore::changed, this, &TemplateManagerModel::refresh);
    // Fills the cards at once, since the connection above only covers later changes. Within the
    // constructor the virtual call resolves to this class's refresh().
    refresh();
}

QString TemplateManagerModel::titleText() const {
    return toQString(AppL10n::tr("Prompt 模板管理"));
}
QString TemplateManagerModel::subtitleText() const {
    return toQString(AppL10n::tr("内置模板可停用、编辑和恢复；自定义模板可以删除。"));
}
QString TemplateManagerModel::addText() const {
    return toQString(AppL10n::tr("添加模板"));
}

QString TemplateManagerModel::errorText() const {
    return toQString(templateStoreErrorText(store_.fileProblem(), store_.lastFailure()));
}

void TemplateManagerModel::refresh() {
    // The language is read once per pass, so titles, bodies and spoken names of all cards agree.
    const DeviceDisplayLanguage language = deviceLanguage();
    std::vector<KeyedCardModel::Card> next;
    next.reserve(store_.templates().size());
    for (const PromptTemplateDefinition& t : store_.templates()) {
        KeyedCardModel::Card card(toQString(t.id));
        card.set(Role::templateId, toQString(t.id));
        card.set(Role::title, toQString(t.title.text(language)));
        card.set(Role::body, toQString(t.body.text(language)));
        card.set(Role::category, toQString(toRaw(t.category)));
        card.set(Role::templateEnabled, t.isEnabled);
        card.set(Role::cardOpacity, t.isEnabled ? 1.0 : kDisabledOpacity);
        const bool builtIn = store_.isBuiltIn(t.id);
        card.set(Role::builtIn, builtIn);
        // The spoken names are built from the title text the card shows; builtIn is passed along
        // because the last button restores a built-in template but deletes a user-defined one.
        const CardControlNames names = cardControlNames(t.title.text(language), builtIn);
        card.set(Role::switchName, names.toggle);
        card.set(Role::editName, names.edit);
        card.set(Role::removeName, names.remove);
        next.push_back(std::move(card));
    }
    // The finished list is handed over in one call, so the card model is never given a partly
    // built one.
    cards()->setCards(std::move(next));
    // errorText() reads the store on each call, so its readers are told to ask again after every
    // refresh, even if the text is the same.
    emit errorTextChanged();
}

void TemplateManagerModel::setEnabled(const QString& id, bool enabled) {
    store_.setEnabled(enabled, id.toStdString());
}

void TemplateManagerModel::restore(const QString& id) {
    store_.restore(id.toStdString());
}

void TemplateManagerModel::remove(const QString& id) {
    const std::string key = id.toStdString();
    // The optional tells a missing template from one whose title is empty in this language, and it
    // holds a copy that stays valid when the store's list changes.
    const auto titleOf = [this](const std::string& wanted) -> std::optional<std::string> {
        for (const PromptTemplateDefinition& t : store_.templates())
            if (t.id == wanted) return t.title.text(deviceLanguage());
        return std::nullopt;
    };
    // The title has to be fetched before the deletion, as it cannot be looked up afterwards. The
    // second lookup shows whether the template is really gone, so a refused deletion or an unknown
    // id is not announced.
    const auto title = titleOf(key);
    store_.deleteTemplate(key);
    if (title && !titleOf(key)) announce(AppL10n::tr("已删除“%@”", *title));
}

// An unknown id opens nothing. The editor's constructor takes the template by value, so the loop's
// reference is not needed once the editor exists.
void TemplateManagerModel::edit(const QString& id) {
    const std::string key = id.toStdString();
    for (const PromptTemplateDefinition& t : store_.templates())
        if (t.id == key) return openEditor(std::make_unique<TemplateEditorModel>(store_, t));
}

void TemplateManagerModel::add() {
    openEditor(std::make_unique<TemplateEditorModel>(store_, PromptTemplateStore::makeNewTemplate(),
                                                     CardOrigin::fresh));
}

}  // namespace kh
