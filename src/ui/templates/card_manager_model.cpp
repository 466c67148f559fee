/*
 * Runs the parts common to card manager sheets: texts, the announcement line and the lifetime of
 * one editor. openEditor takes ownership and wires the editor's finished signal to closeEditor,
 * which sets the editor aside instead of destroying it. Subclasses fill the cards in refresh,
 * which a language change also triggers.
 */
#include "ui/templates/card_manager_model.h"

#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "ui/templates/card_editor_model.h"

namespace kh {

CardControlNames cardControlNames(const std::string& title, bool builtIn) {
    return {toQString(AppL10n::tr("启用 %@", title)), toQString(AppL10n::tr("上移 %@", title)),
            toQString(AppL10n::tr("下移 %@", title)), toQString(AppL10n::tr("编辑 %@", title)),
            toQString(builtIn ? AppL10n::tr("恢复 %@", title) : AppL10n::tr("删除 %@", title))};
}

CardManagerModel::CardManagerModel(QMetaEnum cardRoles, std::function<DeviceDisplayLanguage()> deviceLanguage,
                                   QObject* parent)
    : QObject(parent), deviceLanguage_(std::move(deviceLanguage)), cards_(cardRoles) {
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        emit textsChanged();
        emit errorTextChanged();
        // Cards hold finished strings, such as the control names, so they must be rebuilt in the
        // new language.
        refresh();
    });
}

// Defined here because unique_ptr needs the complete CardEditorModel to delete it, and the header
// only declares that class.
CardManagerModel::~CardManagerModel() = default;

QString CardManagerModel::doneText() const {
    return toQString(AppL10n::tr("完成"));
}
QString CardManagerModel::editText() const {
    return toQString(AppL10n::tr("编辑"));
}
QString CardManagerModel::restoreText() const {
    return toQString(AppL10n::tr("恢复"));
}
QString CardManagerModel::deleteText() const {
    return toQString(AppL10n::tr("删除"));
}

void CardManagerModel::done() {
    emit dismissRequested();
}

void CardManagerModel::openEditor(std::unique_ptr<CardEditorModel> editor) {
    // An editor passed in while another is open is destroyed on return, and the open one keeps its
    // edits.
    if (editor_) return;
    editor_ = std::move(editor);
    // The editor opens on the language the cards are shown in, so that what is typed there is
    // what the card shows.
    editor_->setLanguage(int(deviceLanguage()));
    connect(editor_.get(), &CardEditorModel::finished, this, &CardManagerModel::closeEditor);
    emit editorChanged();
}

void CardManagerModel::announce(const std::string& text) {
    // Passing through empty makes the property change even when the same text is announced twice
    // in a row.
    announcement_.clear();
    emit announcementChanged();
    announcement_ = toQString(text);
    emit announcementChanged();
}

void CardManagerModel::closeEditor() {
    if (!editor_) return;
    // This can run inside the editor's own finished signal, so deleting the editor here would
    // destroy the sender during its emit. The editor retired before it is destroyed now.
    retired_ = std::move(editor_);
    emit editorChanged();
}

}  // namespace kh
