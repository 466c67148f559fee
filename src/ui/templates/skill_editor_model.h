#pragma once
// The input-assistant skill editor: a private copy of one skill, its three titles edited one
// device language at a time and its instruction (the rest is the shared card editor).

#include <QtQml/qqmlregistration.h>
#include <QString>

#include "assist/prompt_template.h"
#include "ui/templates/card_editor_model.h"

namespace kh {

class InputAssistantSkillStore;

class SkillEditorModel : public kh::CardEditorModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the skill manager")
    Q_PROPERTY(QString instructionLabel READ instructionLabel NOTIFY textsChanged)
    Q_PROPERTY(QString instruction READ instruction WRITE setInstruction NOTIFY copyChanged)
    Q_PROPERTY(QString hintText READ hintText NOTIFY textsChanged)
public:
    SkillEditorModel(InputAssistantSkillStore& store, InputAssistantSkillDefinition copy,
                     CardOrigin origin = CardOrigin::stored, QObject* parent = nullptr);

    QString heading() const override;
    QString instructionLabel() const;
    QString instruction() const;
    void setInstruction(const QString& text);
    QString hintText() const;
    bool valid() const override { return copy_.isValid(); }
    QString message() const override;

    const InputAssistantSkillDefinition& copy() const { return copy_; }

private:
    PromptLocalizedText& titles() override { return copy_.title; }
    const PromptLocalizedText& titles() const override { return copy_.title; }
    void store() override;

    InputAssistantSkillStore& store_;
    InputAssistantSkillDefinition copy_;
};

}  // namespace kh
