#pragma once
// The input-assistant skill manager sheet: one card per skill in list order, with its switch, the
// status of the first eight enabled skills (those the device offers), arrows that move it up and
// down (disabled at the ends), "编辑", and "恢复" (built-in) or "删除" (user-defined). "添加技能"
// opens the editor on a fresh skill that is stored only when the editor saves it. Titles are in the
// device display language with no fallback.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "device/device_types.h"
#include "ui/kit/keyed_card_model.h"

namespace kh {

class InputAssistantSkillStore;
struct InputAssistantSkillDefinition;
class SkillEditorModel;

class SkillManagerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the skill section")
    Q_PROPERTY(QString titleText READ titleText NOTIFY textsChanged)
    Q_PROPERTY(QString subtitleText READ subtitleText NOTIFY textsChanged)
    Q_PROPERTY(QString addText READ addText NOTIFY textsChanged)
    Q_PROPERTY(QString doneText READ doneText NOTIFY textsChanged)
    Q_PROPERTY(QString editText READ editText NOTIFY textsChanged)
    Q_PROPERTY(QString restoreText READ restoreText NOTIFY textsChanged)
    Q_PROPERTY(QString deleteText READ deleteText NOTIFY textsChanged)
    Q_PROPERTY(QString moveUpHelp READ moveUpHelp NOTIFY textsChanged)
    Q_PROPERTY(QString moveDownHelp READ moveDownHelp NOTIFY textsChanged)
    Q_PROPERTY(kh::KeyedCardModel* cards READ cards CONSTANT)
    Q_PROPERTY(kh::SkillEditorModel* editor READ editor NOTIFY editorChanged)
public:
    // Card fields: id, title, instruction, enabled, opacity, visibleOnDevice, statusText,
    // statusColor, canMoveUp, canMoveDown, builtIn.
    static const QStringList& cardFields();

    SkillManagerModel(InputAssistantSkillStore& store, std::function<DeviceDisplayLanguage()> deviceLanguage,
                      QObject* parent = nullptr);
    ~SkillManagerModel() override;

    QString titleText() const;
    QString subtitleText() const;
    QString addText() const;
    QString doneText() const;
    QString editText() const;
    QString restoreText() const;
    QString deleteText() const;
    QString moveUpHelp() const;
    QString moveDownHelp() const;
    KeyedCardModel* cards() { return &cards_; }
    SkillEditorModel* editor() const { return editor_.get(); }

    void refresh();

    Q_INVOKABLE void setEnabled(const QString& id, bool enabled);
    Q_INVOKABLE void moveUp(const QString& id);
    Q_INVOKABLE void moveDown(const QString& id);
    Q_INVOKABLE void restore(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void edit(const QString& id);
    Q_INVOKABLE void add();
    Q_INVOKABLE void done();
    Q_INVOKABLE void closeEditor();

signals:
    void textsChanged();
    void editorChanged();
    void dismissRequested();

private:
    void openEditor(const InputAssistantSkillDefinition& copy);

    InputAssistantSkillStore& store_;
    std::function<DeviceDisplayLanguage()> deviceLanguage_;
    KeyedCardModel cards_;
    std::unique_ptr<SkillEditorModel> editor_;
    // The last closed one: its sheet may still read it while it goes.
    std::unique_ptr<SkillEditorModel> retired_;
};

}  // namespace kh
