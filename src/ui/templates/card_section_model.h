#pragma once
// What the template and skill blocks of the laboratory page share: how many cards are on, the
// button that opens the manager sheet, and the manager itself, which (with its editor) exists only
// while the sheet is shown, so each opening starts with no editor. Every change goes to the store;
// a section keeps no copy of the list.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "device/device_types.h"

namespace kh {

class CardManagerModel;

class CardSectionModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString countText READ countText NOTIFY countChanged)
    Q_PROPERTY(QString manageText READ manageText NOTIFY textsChanged)
    Q_PROPERTY(bool showingManager READ showingManager NOTIFY showingManagerChanged)
    Q_PROPERTY(int languageRevision READ languageRevision NOTIFY languageRevisionChanged)
public:
    using DeviceLanguage = std::function<DeviceDisplayLanguage()>;

    ~CardSectionModel() override;

    virtual QString countText() const = 0;
    virtual QString manageText() const = 0;
    bool showingManager() const { return manager_ != nullptr; }
    int languageRevision() const { return languageRevision_; }

    Q_INVOKABLE void openManager();
    // Closing by "完成" or by any other dismissal of the sheet; writes nothing.
    Q_INVOKABLE void closeManager();

signals:
    void textsChanged();
    void countChanged();
    void showingManagerChanged();
    void languageRevisionChanged();

protected:
    // `deviceLanguage` absent: the device display language of the settings and the system.
    CardSectionModel(DeviceLanguage deviceLanguage, QObject* parent);

    // A manager on the section's store, made at each opening.
    virtual std::unique_ptr<CardManagerModel> makeManager(const DeviceLanguage& deviceLanguage) = 0;
    CardManagerModel* currentManager() const { return manager_.get(); }

private:
    DeviceLanguage deviceLanguage_;
    std::unique_ptr<CardManagerModel> manager_;
    // The last closed one: its sheet may still read it while it goes.
    std::unique_ptr<CardManagerModel> retired_;
    int languageRevision_ = 0;
};

}  // namespace kh
