#pragma once
// The prompt template editor: a private copy of one template, edited one device language at a
// time (starting at Simplified Chinese), with its category, priority and recommendation
// conditions. Validity follows every edit by the store's own rule; "保存" (and Return) hands the
// copy to the store only while it is valid. Nothing is trimmed or cut while the user types.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "assist/prompt_template.h"

namespace kh {

class PromptTemplateStore;

class TemplateEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the template manager")
    Q_PROPERTY(QString heading READ heading NOTIFY textsChanged)
    Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY textsChanged)
    Q_PROPERTY(QVariantList languageSegments READ languageSegments NOTIFY textsChanged)
    Q_PROPERTY(int language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString titleLabel READ titleLabel NOTIFY textsChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY copyChanged)
    Q_PROPERTY(QString bodyLabel READ bodyLabel NOTIFY textsChanged)
    Q_PROPERTY(QString body READ body WRITE setBody NOTIFY copyChanged)
    Q_PROPERTY(QString categoryLabel READ categoryLabel NOTIFY textsChanged)
    Q_PROPERTY(QStringList categories READ categories CONSTANT)
    Q_PROPERTY(int categoryIndex READ categoryIndex WRITE setCategoryIndex NOTIFY copyChanged)
    Q_PROPERTY(QString priorityText READ priorityText NOTIFY copyChanged)
    Q_PROPERTY(bool canRaisePriority READ canRaisePriority NOTIFY copyChanged)
    Q_PROPERTY(bool canLowerPriority READ canLowerPriority NOTIFY copyChanged)
    Q_PROPERTY(QString conditionsTitle READ conditionsTitle NOTIFY textsChanged)
    Q_PROPERTY(bool conditionsOpen READ conditionsOpen WRITE setConditionsOpen NOTIFY conditionsOpenChanged)
    Q_PROPERTY(QString providersLabel READ providersLabel NOTIFY textsChanged)
    Q_PROPERTY(QString phasesLabel READ phasesLabel NOTIFY textsChanged)
    Q_PROPERTY(QString signalsLabel READ signalsLabel NOTIFY textsChanged)
    // Each a list of {title, ticked}, in the order of the checkboxes.
    Q_PROPERTY(QVariantList providerOptions READ providerOptions NOTIFY copyChanged)
    Q_PROPERTY(QVariantList phaseOptions READ phaseOptions NOTIFY copyChanged)
    Q_PROPERTY(QVariantList signalOptions READ signalOptions NOTIFY copyChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY copyChanged)
    Q_PROPERTY(QString message READ message NOTIFY copyChanged)
    Q_PROPERTY(QString cancelText READ cancelText NOTIFY textsChanged)
    Q_PROPERTY(QString saveText READ saveText NOTIFY textsChanged)
public:
    TemplateEditorModel(PromptTemplateStore& store, PromptTemplateDefinition copy, QObject* parent = nullptr);

    QString heading() const;
    QString languageLabel() const;
    QVariantList languageSegments() const;
    int language() const { return int(language_); }
    void setLanguage(int language);
    QString titleLabel() const;
    QString title() const;
    void setTitle(const QString& text);
    QString bodyLabel() const;
    QString body() const;
    void setBody(const QString& text);
    QString categoryLabel() const;
    QStringList categories() const;
    int categoryIndex() const { return int(copy_.category); }
    void setCategoryIndex(int index);
    QString priorityText() const;
    bool canRaisePriority() const;
    bool canLowerPriority() const;
    QString conditionsTitle() const;
    bool conditionsOpen() const { return conditionsOpen_; }
    void setConditionsOpen(bool open);
    QString providersLabel() const;
    QString phasesLabel() const;
    QString signalsLabel() const;
    QVariantList providerOptions() const;
    QVariantList phaseOptions() const;
    QVariantList signalOptions() const;
    bool valid() const { return copy_.isValid(); }
    QString message() const;
    QString cancelText() const;
    QString saveText() const;

    const PromptTemplateDefinition& copy() const { return copy_; }

    Q_INVOKABLE void stepPriority(int delta);
    Q_INVOKABLE void setProvider(int index, bool ticked);
    Q_INVOKABLE void setPhase(int index, bool ticked);
    Q_INVOKABLE void setSignal(int index, bool ticked);
    // Stores the copy and closes; does nothing while the copy is not valid.
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();
    // The Return key: "保存" while it is enabled. Returns whether it saved.
    Q_INVOKABLE bool defaultAction();

signals:
    void textsChanged();
    void languageChanged();
    void copyChanged();
    void conditionsOpenChanged();
    // The sheet closes; `saved` tells whether the store got the copy.
    void finished(bool saved);

private:
    std::string& localized(PromptLocalizedText& text);

    PromptTemplateStore& store_;
    PromptTemplateDefinition copy_;
    DeviceDisplayLanguage language_ = DeviceDisplayLanguage::simplifiedChinese;
    bool conditionsOpen_ = false;
    bool closed_ = false;
};

}  // namespace kh
