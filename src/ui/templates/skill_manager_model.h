#pragma once
// The input-assistant skill manager sheet: one card per skill in list order, with its switch, the
// status of the first eight enabled skills (those the device offers), arrows that move it up and
// down (disabled at the ends), "编辑", and "恢复" (built-in) or "删除" (user-defined). "添加技能"
// opens the editor on a fresh skill that is stored only when the editor saves it. Titles are in the
// device display language with no fallback.

#include <QtQml/qqmlregistration.h>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "device/device_types.h"
#include "ui/templates/card_manager_model.h"
#include "ui/templates/skill_editor_model.h"

namespace kh {

class InputAssistantSkillStore;

class SkillManagerModel : public kh::CardManagerModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the skill section")
    Q_PROPERTY(QString moveUpHelp READ moveUpHelp NOTIFY textsChanged)
    Q_PROPERTY(QString moveDownHelp READ moveDownHelp NOTIFY textsChanged)
    Q_PROPERTY(kh::SkillEditorModel* editor READ editor NOTIFY editorChanged)
public:
    // The cards' roles, keyed by the skill id (also the role `skillId`). Each is a required property
    // of the card's delegate, so none takes an Item's name (`id`, `enabled`, `opacity`).
    enum class Role {
        skillId = Qt::UserRole + 1,
        title,
        instruction,
        skillEnabled,
        cardOpacity,
        visibleOnDevice,
        statusText,
        statusColor,
        canMoveUp,
        canMoveDown,
        builtIn,
        // What a screen reader calls the card's switch, arrows, "编辑" and "恢复" or "删除": the
        // action and the card's title, in the interface language.
        switchName,
        moveUpName,
        moveDownName,
        editName,
        removeName,
    };
    Q_ENUM(Role)

    SkillManagerModel(InputAssistantSkillStore& store, std::function<DeviceDisplayLanguage()> deviceLanguage,
                      QObject* parent = nullptr);

    QString titleText() const override;
    QString subtitleText() const override;
    QString addText() const override;
    QString errorText() const override;
    QString moveUpHelp() const;
    QString moveDownHelp() const;
    SkillEditorModel* editor() const { return static_cast<SkillEditorModel*>(currentEditor()); }

    void refresh() override;
    void setEnabled(const QString& id, bool enabled) override;
    Q_INVOKABLE void moveUp(const QString& id);
    Q_INVOKABLE void moveDown(const QString& id);
    void restore(const QString& id) override;
    void remove(const QString& id) override;
    void edit(const QString& id) override;
    void add() override;

private:
    std::optional<std::pair<std::size_t, std::string>> placeOf(const std::string& id) const;
    void move(const QString& id, int step);

    InputAssistantSkillStore& store_;
};

}  // namespace kh
