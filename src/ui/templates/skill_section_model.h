#pragma once
// The input-assistant skill block of the laboratory page: four hints on when the assistant can
// work, how many skills are on, and "管理技能", which opens the manager sheet. It works whatever
// the laboratory switch says. The manager (and its editor) exist only while the sheet is shown.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

#include "device/device_types.h"

namespace kh {

class InputAssistantSkillStore;
class SkillManagerModel;

class SkillSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    // {text, symbol} in the order shown.
    Q_PROPERTY(QVariantList hints READ hints NOTIFY textsChanged)
    Q_PROPERTY(QString explanationText READ explanationText NOTIFY textsChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY countChanged)
    Q_PROPERTY(QString manageText READ manageText NOTIFY textsChanged)
    Q_PROPERTY(bool showingManager READ showingManager NOTIFY showingManagerChanged)
    Q_PROPERTY(kh::SkillManagerModel* manager READ manager NOTIFY showingManagerChanged)
    Q_PROPERTY(int languageRevision READ languageRevision NOTIFY languageRevisionChanged)
public:
    using DeviceLanguage = std::function<DeviceDisplayLanguage()>;

    // `deviceLanguage` absent: the device display language of the settings and the system.
    explicit SkillSectionModel(InputAssistantSkillStore& store, DeviceLanguage deviceLanguage = {},
                               QObject* parent = nullptr);
    ~SkillSectionModel() override;

    QVariantList hints() const;
    QString explanationText() const;
    QString countText() const;
    QString manageText() const;
    bool showingManager() const { return manager_ != nullptr; }
    SkillManagerModel* manager() const { return manager_.get(); }
    int languageRevision() const { return languageRevision_; }

    Q_INVOKABLE void openManager();
    Q_INVOKABLE void closeManager();

signals:
    void textsChanged();
    void countChanged();
    void showingManagerChanged();
    void languageRevisionChanged();

private:
    InputAssistantSkillStore& store_;
    DeviceLanguage deviceLanguage_;
    std::unique_ptr<SkillManagerModel> manager_;
    // The last closed one: its sheet may still read it while it goes.
    std::unique_ptr<SkillManagerModel> retired_;
    int languageRevision_ = 0;
};

}  // namespace kh
