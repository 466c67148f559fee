#pragma once
// The input-assistant skill block of the laboratory page: four hints on when the assistant can
// work, how many skills are on, and "管理技能", which opens the manager sheet (the rest is the
// shared card section). It works whatever the laboratory switch says.

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QVariantList>

#include "ui/templates/card_section_model.h"
#include "ui/templates/skill_manager_model.h"

namespace kh {

class InputAssistantSkillStore;

class SkillSectionModel : public kh::CardSectionModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    // {text, symbol} in the order shown.
    Q_PROPERTY(QVariantList hints READ hints NOTIFY textsChanged)
    Q_PROPERTY(QString explanationText READ explanationText NOTIFY textsChanged)
    Q_PROPERTY(kh::SkillManagerModel* manager READ manager NOTIFY showingManagerChanged)
public:
    explicit SkillSectionModel(InputAssistantSkillStore& store, DeviceLanguage deviceLanguage = {},
                               QObject* parent = nullptr);

    QVariantList hints() const;
    QString explanationText() const;
    QString countText() const override;
    QString manageText() const override;
    SkillManagerModel* manager() const { return static_cast<SkillManagerModel*>(currentManager()); }

private:
    std::unique_ptr<CardManagerModel> makeManager(const DeviceLanguage& deviceLanguage) override;

    InputAssistantSkillStore& store_;
};

}  // namespace kh
