#pragma once
// The prompt template manager sheet: one card per template of the store, in store order, with
// its switch, "编辑" and "恢复" (built-in) or "删除" (user-defined); "添加模板" opens the editor on
// a fresh template that is not stored until the editor saves it. Card texts are in the device
// display language with no fallback; category names stay raw. Refused store operations leave the
// cards as the store shows them.

#include <QtQml/qqmlregistration.h>
#include <QString>

#include <functional>

#include "device/device_types.h"
#include "ui/templates/card_manager_model.h"
#include "ui/templates/template_editor_model.h"

namespace kh {

class PromptTemplateStore;

class TemplateManagerModel : public kh::CardManagerModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the template section")
    Q_PROPERTY(kh::TemplateEditorModel* editor READ editor NOTIFY editorChanged)
public:
    // The cards' roles, keyed by the template id (also the role `templateId`). Each is a required
    // property of the card's delegate, so none takes an Item's name (`id`, `enabled`, `opacity`).
    enum class Role {
        templateId = Qt::UserRole + 1,
        title,
        body,
        category,
        templateEnabled,
        cardOpacity,
        builtIn,
        // What a screen reader calls the card's switch, "编辑" and "恢复" or "删除": the action and
        // the card's title, in the interface language.
        switchName,
        editName,
        removeName,
    };
    Q_ENUM(Role)

    TemplateManagerModel(PromptTemplateStore& store, std::function<DeviceDisplayLanguage()> deviceLanguage,
                         QObject* parent = nullptr);

    QString titleText() const override;
    QString subtitleText() const override;
    QString addText() const override;
    QString errorText() const override;
    TemplateEditorModel* editor() const { return static_cast<TemplateEditorModel*>(currentEditor()); }

    void refresh() override;
    void setEnabled(const QString& id, bool enabled) override;
    void restore(const QString& id) override;
    void remove(const QString& id) override;
    void edit(const QString& id) override;
    void add() override;

private:
    PromptTemplateStore& store_;
};

}  // namespace kh
