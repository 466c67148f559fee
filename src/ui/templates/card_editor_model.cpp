/*
 * Holds the editing state shared by card editors: which language is on screen, which fields were
 * typed into, and whether the editor has closed. Edits pass through setField, which records the
 * field's address, and save lets the subclass write its copy, using toStore to fill languages left
 * untyped. Because typed fields are known by address, the subclass must keep its copy in place for
 * the editor's whole life. An editor closes once, by save or cancel, and emits finished at that
 * point.
 */
#include "ui/templates/card_editor_model.h"

#include <QVariantMap>

#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"

namespace kh {

QVariantList deviceLanguageSegments() {
    // "English" is the same word in every interface language.
    return {QVariantMap{{QStringLiteral("title"), QStringLiteral("English")},
                        {QStringLiteral("value"), int(DeviceDisplayLanguage::english)}},
            QVariantMap{{QStringLiteral("title"), toQString(AppL10n::tr("简体中文"))},
                        {QStringLiteral("value"), int(DeviceDisplayLanguage::simplifiedChinese)}},
            QVariantMap{{QStringLiteral("title"), toQString(AppL10n::tr("繁體中文"))},
                        {QStringLiteral("value"), int(DeviceDisplayLanguage::traditionalChinese)}}};
}

CardEditorModel::CardEditorModel(CardOrigin origin, QObject* parent) : QObject(parent), origin_(origin) {
    // copyChanged is emitted too because `message` is interface text but is notified through that
    // signal.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        emit textsChanged();
        emit copyChanged();
    });
}

QString CardEditorModel::languageLabel() const {
    return toQString(AppL10n::tr("语言"));
}
QVariantList CardEditorModel::languageSegments() const {
    return deviceLanguageSegments();
}

// Finds the segment whose value is the edited language and joins its title to the field label;
// without a match the label stands alone.
QString CardEditorModel::titleFieldName() const {
    for (const QVariant& segment : deviceLanguageSegments()) {
        const QVariantMap map = segment.toMap();
        if (map.value(QStringLiteral("value")).toInt() == int(language_))
            return toQString(AppL10n::tr("%@：%@", titleLabel().toStdString(),
                                         map.value(QStringLiteral("title")).toString().toStdString()));
    }
    return titleLabel();
}

void CardEditorModel::setLanguage(int language) {
    // Only 0 to 2 are accepted, so the cast below cannot produce a value outside the three
    // languages.
    if (language < 0 || language > 2 || language == int(language_)) return;
    language_ = DeviceDisplayLanguage(language);
    emit languageChanged();
    // The copy itself is unchanged, but `title` reads it in the edited language and so has a new
    // value to show.
    emit copyChanged();
}

// Returns a reference into the copy, not a value, because setField both writes through it and
// remembers its address.
std::string& CardEditorModel::localized(PromptLocalizedText& text) const {
    switch (language_) {
        case DeviceDisplayLanguage::english:
            return text.english;
        case DeviceDisplayLanguage::simplifiedChinese:
            return text.simplifiedChinese;
        case DeviceDisplayLanguage::traditionalChinese:
            break;
    }
    return text.traditionalChinese;
}

QString CardEditorModel::shown(const PromptLocalizedText& text) const {
    return toQString(text.text(language_));
}

void CardEditorModel::setField(std::string& field, const QString& text) {
    std::string value = text.toStdString();
    // Text equal to what the field holds does not mark it as typed, so a view writing back the
    // value it was given leaves no trace.
    if (field == value) return;
    field = std::move(value);
    // The mark stays even if the user later clears the field or types the old text again.
    typed_.insert(&field);
    emit copyChanged();
}

// `edited` must be the copy's own text, not a duplicate of it: the members of a duplicate have
// other addresses and would all count as untyped.
PromptLocalizedText CardEditorModel::toStore(const PromptLocalizedText& edited) const {
    PromptLocalizedText out = edited;
    if (origin_ != CardOrigin::fresh) return out;
    struct Field {
        DeviceDisplayLanguage language;
        const std::string& edited;
        std::string& stored;
    };
    // The array order decides which typed text wins when the language on screen was not typed.
    Field fields[] = {
        {DeviceDisplayLanguage::simplifiedChinese, edited.simplifiedChinese, out.simplifiedChinese},
        {DeviceDisplayLanguage::english, edited.english, out.english},
        {DeviceDisplayLanguage::traditionalChinese, edited.traditionalChinese, out.traditionalChinese}};
    const Field* source = nullptr;
    // The first typed field becomes the source, and a later one replaces it only if it is the
    // language on screen. With Simplified Chinese and English typed, English wins while English is
    // shown; while Traditional Chinese is shown, Simplified Chinese stays the source.
    for (const Field& f : fields)
        if (typed_.count(&f.edited) && (!source || f.language == language_)) source = &f;
    if (!source) return out;
    // Writes go to `out`, so the source text in `edited` stays intact during the loop. A typed
    // field is left alone even when it was emptied.
    for (Field& f : fields)
        if (!typed_.count(&f.edited)) f.stored = source->edited;
    return out;
}

QString CardEditorModel::titleLabel() const {
    return toQString(AppL10n::tr("设备标题（最多 24 字节）"));
}
QString CardEditorModel::title() const {
    return shown(titles());
}
void CardEditorModel::setTitle(const QString& text) {
    setField(localized(titles()), text);
}

QString CardEditorModel::cancelText() const {
    return toQString(AppL10n::tr("取消"));
}
QString CardEditorModel::saveText() const {
    return toQString(AppL10n::tr("保存"));
}

void CardEditorModel::save() {
    if (closed_ || !valid()) return;
    // Set before store() so that a save or cancel arriving while the store reacts does nothing and
    // finished is emitted once.
    closed_ = true;
    store();
    emit finished(true);
}

void CardEditorModel::cancel() {
    if (closed_) return;
    closed_ = true;
    emit finished(false);
}

bool CardEditorModel::defaultAction() {
    if (closed_ || !valid()) return false;
    save();
    return true;
}

}  // namespace kh
