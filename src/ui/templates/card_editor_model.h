#pragma once
// What the template and skill editors share: a private copy whose titles are edited one device
// language at a time (starting at Simplified Chinese), its validity by the store's own rule, and
// "取消" and "保存" (and Return), which hands the copy to the store only while it is valid. Each
// editor adds its own fields; nothing is trimmed or cut while the user types. The store gets only
// what the user typed; a fresh card's texts typed in one language only are its texts in every
// language, so that its card shows what was typed whichever device language it shows.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <set>
#include <string>

#include "assist/prompt_template.h"

namespace kh {

// Where the editor's copy came from: a card the store holds, or a fresh one from the store's
// maker ("添加模板", "添加技能") that is not stored until it is saved.
enum class CardOrigin { stored, fresh };

class CardEditorModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString heading READ heading NOTIFY textsChanged)
    Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY textsChanged)
    Q_PROPERTY(QVariantList languageSegments READ languageSegments NOTIFY textsChanged)
    Q_PROPERTY(int language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString titleLabel READ titleLabel NOTIFY textsChanged)
    // The title field's accessible name: its label and the language being edited ("…：English").
    Q_PROPERTY(QString titleFieldName READ titleFieldName NOTIFY languageChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY copyChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY copyChanged)
    Q_PROPERTY(QString message READ message NOTIFY copyChanged)
    Q_PROPERTY(QString cancelText READ cancelText NOTIFY textsChanged)
    Q_PROPERTY(QString saveText READ saveText NOTIFY textsChanged)
public:
    virtual QString heading() const = 0;
    QString languageLabel() const;
    QVariantList languageSegments() const;
    int language() const { return int(language_); }
    void setLanguage(int language);
    QString titleLabel() const;
    QString titleFieldName() const;
    QString title() const;
    void setTitle(const QString& text);
    virtual bool valid() const = 0;
    // Names the first rule the copy fails; empty while it is valid.
    virtual QString message() const = 0;
    QString cancelText() const;
    QString saveText() const;

    // Stores the copy and closes; does nothing while the copy is not valid.
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();
    // The Return key: "保存" while it is enabled. Returns whether it saved.
    Q_INVOKABLE bool defaultAction();

signals:
    void textsChanged();
    void languageChanged();
    void copyChanged();
    // The sheet closes; `saved` tells whether the store got the copy.
    void finished(bool saved);

protected:
    explicit CardEditorModel(CardOrigin origin, QObject* parent = nullptr);

    // The copy's titles, and its text of `text` in the language being edited.
    virtual PromptLocalizedText& titles() = 0;
    virtual const PromptLocalizedText& titles() const = 0;
    std::string& localized(PromptLocalizedText& text) const;
    QString shown(const PromptLocalizedText& text) const;
    // Sets one field of the copy, which then counts as typed; the view hears of it only when it
    // changed.
    void setField(std::string& field, const QString& text);
    // The text to store for `edited` (one of the copy's texts): as it is, except for a fresh card
    // whose text was typed in some languages only: the others take the typed text of the language
    // on screen, else of the first typed in the switch's order (简体中文, English, 繁體中文).
    PromptLocalizedText toStore(const PromptLocalizedText& edited) const;
    // Hands the valid copy to the store.
    virtual void store() = 0;

private:
    const CardOrigin origin_;
    DeviceDisplayLanguage language_ = DeviceDisplayLanguage::simplifiedChinese;
    // The fields of the copy the user typed into.
    std::set<const std::string*> typed_;
    bool closed_ = false;
};

// The three segments of the editors' language switch: {title, value}, "English" as it is.
QVariantList deviceLanguageSegments();

}  // namespace kh
