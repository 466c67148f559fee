/*
 * Gives QML a form over copy_, the only template data held here, and leaves the store alone until
 * store() runs. Properties fall into groups by signal: labels follow textsChanged, values read
 * from copy_ follow copyChanged, and the unfolded state follows conditionsOpenChanged. A new
 * property has to name the signal its setter emits, or bound views keep the old value. Titles are
 * reached by the base class through titles(), so they live in the same copy as everything else.
 */
#pragma once
// The prompt template editor: a private copy of one template, edited one device language at a
// time (starting at Simplified Chinese), with its category, priority and recommendation
// conditions (the titles, validity and buttons are the shared card editor's).

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "assist/prompt_template.h"
#include "ui/templates/card_editor_model.h"

namespace kh {

class PromptTemplateStore;

class TemplateEditorModel : public kh::CardEditorModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the template manager")
    Q_PROPERTY(QString bodyLabel READ bodyLabel NOTIFY textsChanged)
    Q_PROPERTY(QString body READ body WRITE setBody NOTIFY copyChanged)
    Q_PROPERTY(QString categoryLabel READ categoryLabel NOTIFY textsChanged)
    // The seven categories' raw names (`planning` … `external`), in declaration order.
    Q_PROPERTY(QStringList categories READ categories NOTIFY textsChanged)
    Q_PROPERTY(int categoryIndex READ categoryIndex WRITE setCategoryIndex NOTIFY copyChanged)
    Q_PROPERTY(QString priorityText READ priorityText NOTIFY copyChanged)
    Q_PROPERTY(bool canRaisePriority READ canRaisePriority NOTIFY copyChanged)
    Q_PROPERTY(bool canLowerPriority READ canLowerPriority NOTIFY copyChanged)
    // The accessible names of the stepper's "+" and "−".
    Q_PROPERTY(QString raisePriorityName READ raisePriorityName NOTIFY textsChanged)
    Q_PROPERTY(QString lowerPriorityName READ lowerPriorityName NOTIFY textsChanged)
    Q_PROPERTY(QString conditionsTitle READ conditionsTitle NOTIFY textsChanged)
    Q_PROPERTY(bool conditionsOpen READ conditionsOpen WRITE setConditionsOpen NOTIFY conditionsOpenChanged)
    Q_PROPERTY(QString providersLabel READ providersLabel NOTIFY textsChanged)
    Q_PROPERTY(QString phasesLabel READ phasesLabel NOTIFY textsChanged)
    Q_PROPERTY(QString signalsLabel READ signalsLabel NOTIFY textsChanged)
    // Each a list of {title, ticked}, in the order of the checkboxes.
    Q_PROPERTY(QVariantList providerOptions READ providerOptions NOTIFY copyChanged)
    Q_PROPERTY(QVariantList phaseOptions READ phaseOptions NOTIFY copyChanged)
    Q_PROPERTY(QVariantList signalOptions READ signalOptions NOTIFY copyChanged)
public:
    // The template is taken by value, so editing changes neither the caller's object nor the
    // store's list. The store is kept by reference and has to outlive the editor.
    TemplateEditorModel(PromptTemplateStore& store, PromptTemplateDefinition copy,
                        CardOrigin origin = CardOrigin::stored, QObject* parent = nullptr);

    QString heading() const override;
    QString bodyLabel() const;
    QString body() const;
    void setBody(const QString& text);
    QString categoryLabel() const;
    QStringList categories() const;
    // This is a valid row of categories() only while kCategories in the .cpp file lists the enum's
    // values in order, counted from zero.
    int categoryIndex() const { return int(copy_.category); }
    void setCategoryIndex(int index);
    QString priorityText() const;
    bool canRaisePriority() const;
    bool canLowerPriority() const;
    QString raisePriorityName() const;
    QString lowerPriorityName() const;
    QString conditionsTitle() const;
    bool conditionsOpen() const { return conditionsOpen_; }
    void setConditionsOpen(bool open);
    QString providersLabel() const;
    QString phasesLabel() const;
    QString signalsLabel() const;
    // The three option lists are built anew on each call; a row's position is the index that the
    // matching setter below expects.
    QVariantList providerOptions() const;
    QVariantList phaseOptions() const;
    QVariantList signalOptions() const;
    // Asks the definition's own rule and not templateProblem, which only serves to choose the
    // message.
    bool valid() const override { return copy_.isValid(); }
    QString message() const override;

    // The reference points into the editor, so it shows later edits and must not be kept beyond
    // the editor's life.
    const PromptTemplateDefinition& copy() const { return copy_; }

    Q_INVOKABLE void stepPriority(int delta);
    // For this and the next two, an index outside the matching option list is ignored and emits
    // nothing.
    Q_INVOKABLE void setProvider(int index, bool ticked);
    Q_INVOKABLE void setPhase(int index, bool ticked);
    Q_INVOKABLE void setSignal(int index, bool ticked);

signals:
    void conditionsOpenChanged();

private:
    // The non-const overload gives the base class write access to the copy's title, so title edits
    // end up in the object that valid() checks and store() sends.
    PromptLocalizedText& titles() override { return copy_.title; }
    const PromptLocalizedText& titles() const override { return copy_.title; }
    void store() override;

    PromptTemplateStore& store_;
    // Holds the texts as they are being edited; store() converts title and body in a separate copy
    // before they leave.
    PromptTemplateDefinition copy_;
    // Each new editor starts with the conditions folded, as the flag is not part of the template.
    bool conditionsOpen_ = false;
};

}  // namespace kh
