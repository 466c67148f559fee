#pragma once
// View model of the product updates page: the product's name and version, the status row of the
// application update (text, spinner, progress with its percentage, button) by the state the
// update manager publishes, the note on what happens on Linux (the verified package's folder is
// shown; nothing is opened or run), what to do with a verified file for this copy's kind of
// installation and the link to the maker's website.

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QUrl>

#include <functional>
#include <string>

#include "ui/settings_pages/settings_page_base.h"
#include "updates/update_types.h"

namespace kh {

struct ProductUpdatesSources {
    std::function<AppUpdateState()> state;
    std::function<void(bool force)> checkForUpdates;
    std::function<void()> downloadUpdate;
    std::function<bool()> openReadyUpdate;
    // How to install the verified file, naming it (localised); empty without one.
    std::function<std::string()> installHint;
    std::string version;  // this build's short version; empty: "-"
    std::string website = "https://kestrelia.app";
    std::function<void(const QUrl&)> openUrl;  // the default browser
};

class ProductUpdatesPageModel : public SettingsPageBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QString productName READ productName NOTIFY changed)
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusIsFailure READ statusIsFailure NOTIFY changed)
    Q_PROPERTY(bool showSpinner READ showSpinner NOTIFY changed)
    Q_PROPERTY(bool showProgress READ showProgress NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(QString installHint READ installHint NOTIFY changed)
    Q_PROPERTY(QString websiteTitle READ websiteTitle NOTIFY changed)
public:
    explicit ProductUpdatesPageModel(ProductUpdatesSources sources, QObject* parent = nullptr);

    QString productName() const;
    QString versionLine() const;
    QString statusText() const;
    bool statusIsFailure() const;
    bool showSpinner() const;
    bool showProgress() const;
    double progress() const;
    QString percentText() const;
    QString buttonText() const;
    QString note() const;
    QString installHint() const;
    QString websiteTitle() const;

    // The row's button: the check (forced), the download or the folder again.
    Q_INVOKABLE void pressButton();
    Q_INVOKABLE void openWebsite();
    // The update manager published a new state.
    void stateChanged() { emit changed(); }

private:
    AppUpdateState state() const;
    ProductUpdatesSources sources_;
};

}  // namespace kh
