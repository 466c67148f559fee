#pragma once
// The input-assistant skill editor: a private copy of one skill, its three titles edited one
// device language at a time (starting at Simplified Chinese) and its instruction. Validity
// follows every edit by the store's own rule; "保存" (and Return) hands the copy to the store only
// while it is valid. Nothing is trimmed or cut while the user types.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "assist/prompt_template.h"

namespace kh {

class InputAssistantSkillStore;

class SkillEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the skill manager")
    Q_PROPERTY(QString heading READ heading NOTIFY textsChanged)
    Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY textsChanged)
    Q_PROPERTY(QVariantList languageSegments READ languageSegments NOTIFY textsChanged)
    Q_PROPERTY(int language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString titleLabel READ titleLabel NOTIFY textsChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY copyChanged)
    Q_PROPERTY(QString instructionLabel READ instructionLabel NOTIFY textsChanged)
    Q_PROPERTY(QString instruction READ instruction WRITE setInstruction NOTIFY copyChanged)
    Q_PROPERTY(QString hintText READ hintText NOTIFY textsChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY copyChanged)
    Q_PROPERTY(QString message READ message NOTIFY copyChanged)
    Q_PROPERTY(QString cancelText READ cancelText NOTIFY textsChanged)
    Q_PROPERTY(QString saveText READ saveText NOTIFY textsChanged)
public:
    SkillEditorModel(InputAssistantSkillStore& store, InputAssistantSkillDefinition copy,
                     QObject* parent = nullptr);

    QString heading() const;
    QString languageLabel() const;
    QVariantList languageSegments() const;
    int language() const { return int(language_); }
    void setLanguage(int language);
    QString titleLabel() const;
    QString title() const;
    void setTitle(const QString& text);
    QString instructionLabel() const;
    QString instruction() const;
    void setInstruction(const QString& text);
    QString hintText() const;
    bool valid() const { return copy_.isValid(); }
    QString message() const;
    QString cancelText() const;
    QString saveText() const;

    const InputAssistantSkillDefinition& copy() const { return copy_; }

    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE bool defaultAction();

signals:
    void textsChanged();
    void languageChanged();
    void copyChanged();
    void finished(bool saved);

private:
    InputAssistantSkillStore& store_;
    InputAssistantSkillDefinition copy_;
    DeviceDisplayLanguage language_ = DeviceDisplayLanguage::simplifiedChinese;
    bool closed_ = false;
};

// The three segments of the editors' language switch: {title, value}, "English" as it is.
QVariantList deviceLanguageSegments();

}  // namespace kh
