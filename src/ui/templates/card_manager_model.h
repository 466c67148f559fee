#pragma once
// What the template and skill manager sheets share: the keyed cards of the store's list, the
// sheet's texts, the store's error line, "完成", and the editor that "编辑" and the add button open on a copy
// (one at a time; the last closed one lives on while its sheet goes). Each manager declares its cards'
// roles (a `Q_ENUM`), fills the cards from its store and forwards the card actions to it.

#include <QtQml/qqmlregistration.h>
#include <QMetaEnum>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "device/device_types.h"
#include "ui/kit/keyed_card_model.h"

namespace kh {

class CardEditorModel;

// The accessible names of one card's controls: what each does and to which card ("编辑 润色").
struct CardControlNames {
    QString toggle, moveUp, moveDown, edit, remove;
};
// `title` is the card's title as shown; `builtIn` picks "恢复" or "删除" for `remove`.
CardControlNames cardControlNames(const std::string& title, bool builtIn);

class CardManagerModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString titleText READ titleText NOTIFY textsChanged)
    Q_PROPERTY(QString subtitleText READ subtitleText NOTIFY textsChanged)
    Q_PROPERTY(QString addText READ addText NOTIFY textsChanged)
    Q_PROPERTY(QString doneText READ doneText NOTIFY textsChanged)
    Q_PROPERTY(QString editText READ editText NOTIFY textsChanged)
    Q_PROPERTY(QString restoreText READ restoreText NOTIFY textsChanged)
    Q_PROPERTY(QString deleteText READ deleteText NOTIFY textsChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(kh::KeyedCardModel* cards READ cards CONSTANT)
    // What the last deletion or move did ("已删除“翻译日语”"), for the sheet's announcing line;
    // empty before the first.
    Q_PROPERTY(QString announcement READ announcement NOTIFY announcementChanged)
public:
    ~CardManagerModel() override;

    virtual QString titleText() const = 0;
    virtual QString subtitleText() const = 0;
    virtual QString addText() const = 0;
    QString doneText() const;
    QString editText() const;
    QString restoreText() const;
    QString deleteText() const;
    // The store's problem in the interface language (its file or value, then its last failed
    // change), one per line; empty when there is none. Shown in red under the header.
    virtual QString errorText() const = 0;
    KeyedCardModel* cards() { return &cards_; }
    QString announcement() const { return announcement_; }

    // Reads the store again (the store's `changed` and a language change call it).
    virtual void refresh() = 0;

    Q_INVOKABLE virtual void setEnabled(const QString& id, bool enabled) = 0;
    Q_INVOKABLE virtual void restore(const QString& id) = 0;
    Q_INVOKABLE virtual void remove(const QString& id) = 0;
    // Opens the editor on a copy of the stored card; an id no longer stored opens nothing.
    Q_INVOKABLE virtual void edit(const QString& id) = 0;
    // Opens the editor on a fresh card from the store; nothing is stored yet.
    Q_INVOKABLE virtual void add() = 0;
    // "完成" and the Return key of the sheet.
    Q_INVOKABLE void done();
    // The editor sheet went away without its own buttons: drops the copy.
    Q_INVOKABLE void closeEditor();

signals:
    void textsChanged();
    void errorTextChanged();
    void editorChanged();
    void dismissRequested();
    void announcementChanged();

protected:
    CardManagerModel(QMetaEnum cardRoles, std::function<DeviceDisplayLanguage()> deviceLanguage,
                     QObject* parent);

    DeviceDisplayLanguage deviceLanguage() const { return deviceLanguage_(); }
    // Shows `editor` unless one is shown already.
    void openEditor(std::unique_ptr<CardEditorModel> editor);
    CardEditorModel* currentEditor() const { return editor_.get(); }
    // Tells the sheet's announcing line `text`, said again also when it is the same as the last.
    void announce(const std::string& text);

private:
    std::function<DeviceDisplayLanguage()> deviceLanguage_;
    KeyedCardModel cards_;
    std::unique_ptr<CardEditorModel> editor_;
    std::unique_ptr<CardEditorModel> retired_;
    QString announcement_;
};

}  // namespace kh
