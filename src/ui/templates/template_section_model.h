#pragma once
// The prompt template block of the laboratory page: the hint, the count of enabled templates and
// "管理模板", which opens the manager sheet (the rest is the shared card section). The section
// follows the store's `changed`.

#include <QtQml/qqmlregistration.h>
#include <QString>

#include "ui/templates/card_section_model.h"
#include "ui/templates/template_manager_model.h"

namespace kh {

class PromptTemplateStore;

class TemplateSectionModel : public kh::CardSectionModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QString hintText READ hintText NOTIFY textsChanged)
    Q_PROPERTY(kh::TemplateManagerModel* manager READ manager NOTIFY showingManagerChanged)
public:
    explicit TemplateSectionModel(PromptTemplateStore& store, DeviceLanguage deviceLanguage = {},
                                  QObject* parent = nullptr);

    QString hintText() const;
    QString countText() const override;
    QString manageText() const override;
    TemplateManagerModel* manager() const { return static_cast<TemplateManagerModel*>(currentManager()); }

private:
    std::unique_ptr<CardManagerModel> makeManager(const DeviceLanguage& deviceLanguage) override;

    PromptTemplateStore& store_;
};

}  // namespace kh
