#pragma once
// Qt's own texts (the buttons and labels of its dialogs, its network and file error messages) in
// the interface language: Qt's translations as Debian ships them (qt6-translations-l10n, the
// "qt_" catalogues under Qt's translations folder), loaded for the interface language at the start
// and again after every language change. English, or a language without a catalogue, leaves Qt's
// own English. Main thread only.

#include <QObject>
#include <QString>
#include <QTranslator>

#include <memory>
#include <string>

namespace kh {

class QtTranslations : public QObject {
    Q_OBJECT
public:
    // Installs the catalogue of the current interface language now and follows the changes.
    explicit QtTranslations(QObject* parent = nullptr);
    ~QtTranslations() override;

    // The Qt locale name whose catalogue serves an interface language ("zh-Hans" → "zh_CN",
    // "zh-Hant" → "zh_TW"); empty for English and any other.
    static QString qtLocaleFor(const std::string& interfaceLanguage);
    // The locale whose catalogue is installed now; empty when none is.
    QString installedLocale() const { return installed_; }

private:
    void follow();

    std::unique_ptr<QTranslator> translator_;
    QString installed_;
};

}  // namespace kh
