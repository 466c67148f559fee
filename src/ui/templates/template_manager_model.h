#pragma once
// The prompt template manager sheet: one card per template of the store, in store order, with
// its switch, "编辑" and "恢复" (built-in) or "删除" (user-defined); "添加模板" opens the editor on
// a fresh template that is not stored until the editor saves it. Card texts are in the device
// display language with no fallback; category names stay raw. Refused store operations leave the
// cards as the store shows them.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "device/device_types.h"
#include "ui/kit/keyed_card_model.h"

namespace kh {

class PromptTemplateStore;
struct PromptTemplateDefinition;
class TemplateEditorModel;

class TemplateManagerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the template section")
    Q_PROPERTY(QString titleText READ titleText NOTIFY textsChanged)
    Q_PROPERTY(QString subtitleText READ subtitleText NOTIFY textsChanged)
    Q_PROPERTY(QString addText READ addText NOTIFY textsChanged)
    Q_PROPERTY(QString doneText READ doneText NOTIFY textsChanged)
    Q_PROPERTY(QString editText READ editText NOTIFY textsChanged)
    Q_PROPERTY(QString restoreText READ restoreText NOTIFY textsChanged)
    Q_PROPERTY(QString deleteText READ deleteText NOTIFY textsChanged)
    Q_PROPERTY(kh::KeyedCardModel* cards READ cards CONSTANT)
    Q_PROPERTY(kh::TemplateEditorModel* editor READ editor NOTIFY editorChanged)
public:
    // Card fields: id, title, body, category, enabled, opacity, builtIn.
    static const QStringList& cardFields();

    TemplateManagerModel(PromptTemplateStore& store, std::function<DeviceDisplayLanguage()> deviceLanguage,
                         QObject* parent = nullptr);
    ~TemplateManagerModel() override;

    QString titleText() const;
    QString subtitleText() const;
    QString addText() const;
    QString doneText() const;
    QString editText() const;
    QString restoreText() const;
    QString deleteText() const;
    KeyedCardModel* cards() { return &cards_; }
    TemplateEditorModel* editor() const { return editor_.get(); }

    // Reads the store again (the store's `changed` and a language change call it).
    void refresh();

    Q_INVOKABLE void setEnabled(const QString& id, bool enabled);
    Q_INVOKABLE void restore(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    // Opens the editor on a copy of the stored template; an id no longer stored opens nothing.
    Q_INVOKABLE void edit(const QString& id);
    // Opens the editor on a fresh template from the store; nothing is stored yet.
    Q_INVOKABLE void add();
    // "完成" and the Return key of the sheet.
    Q_INVOKABLE void done();
    // The editor sheet went away without its own buttons: drops the copy.
    Q_INVOKABLE void closeEditor();

signals:
    void textsChanged();
    void editorChanged();
    void dismissRequested();

private:
    void openEditor(const PromptTemplateDefinition& copy);

    PromptTemplateStore& store_;
    std::function<DeviceDisplayLanguage()> deviceLanguage_;
    KeyedCardModel cards_;
    std::unique_ptr<TemplateEditorModel> editor_;
    // The last closed one: its sheet may still read it while it goes.
    std::unique_ptr<TemplateEditorModel> retired_;
};

}  // namespace kh
