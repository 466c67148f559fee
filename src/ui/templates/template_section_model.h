#pragma once
// The prompt template block of the laboratory page: the hint, the count of enabled templates and
// "管理模板", which opens the manager sheet. The manager (and its editor) exist only while the
// sheet is shown, so each opening starts with no editor. Every change goes to the store; the
// section keeps no copy of the list and follows the store's `changed`.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "device/device_types.h"

namespace kh {

class PromptTemplateStore;
class TemplateManagerModel;

class TemplateSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QString hintText READ hintText NOTIFY textsChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY countChanged)
    Q_PROPERTY(QString manageText READ manageText NOTIFY textsChanged)
    Q_PROPERTY(bool showingManager READ showingManager NOTIFY showingManagerChanged)
    Q_PROPERTY(kh::TemplateManagerModel* manager READ manager NOTIFY showingManagerChanged)
    Q_PROPERTY(int languageRevision READ languageRevision NOTIFY languageRevisionChanged)
public:
    using DeviceLanguage = std::function<DeviceDisplayLanguage()>;

    // `deviceLanguage` absent: the device display language of the settings and the system.
    explicit TemplateSectionModel(PromptTemplateStore& store, DeviceLanguage deviceLanguage = {},
                                  QObject* parent = nullptr);
    ~TemplateSectionModel() override;

    QString hintText() const;
    QString countText() const;
    QString manageText() const;
    bool showingManager() const { return manager_ != nullptr; }
    TemplateManagerModel* manager() const { return manager_.get(); }
    int languageRevision() const { return languageRevision_; }

    Q_INVOKABLE void openManager();
    // Closing by "完成" or by any other dismissal of the sheet; writes nothing.
    Q_INVOKABLE void closeManager();

signals:
    void textsChanged();
    void countChanged();
    void showingManagerChanged();
    void languageRevisionChanged();

private:
    PromptTemplateStore& store_;
    DeviceLanguage deviceLanguage_;
    std::unique_ptr<TemplateManagerModel> manager_;
    // The last closed one: its sheet may still read it while it goes.
    std::unique_ptr<TemplateManagerModel> retired_;
    int languageRevision_ = 0;
};

}  // namespace kh
