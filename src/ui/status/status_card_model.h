#pragma once
// The session cards of the status tab: the keyed card list with the roles the status tab's view
// model fills, keyed by the session id (also the role `id`).

#include <QtQml/qqmlregistration.h>

#include "ui/kit/keyed_card_model.h"

namespace kh {

class StatusCardModel : public kh::KeyedCardModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the status tab's view model")
public:
    // The card's roles, as `SessionCard.qml` reads them.
    enum class Role {
        id = Qt::UserRole + 1,
        title,
        tasksText,
        tasks,
        hasError,
        errorText,
        errorHelp,
        dotColor,
        phaseText,
        phaseColor,
        directInputVisible,
        directInputSymbol,
        directInputTint,
        directInputEnabled,
        directInputHelp,
        openHelp,
        detailsTitle,
        detailRows,
        sessionColor,
        contextPercent,
        gaugeHelp,
        hasInfoLine,
        modelText,
        modelColor,
        durationText,
        toolCaption,
        toolText,
        cwdText,
        branch,
        branchIsMain,
        contextText,
        contextColor,
        contextMedium,
        approvalVisible,
        approvalTool,
        approvalMcp,
        approvalInput,
        approvalControls,
        handoffText,
        handoffHelp,
        goHandleText,
        fill,
        inactive,
        // What a screen reader says: the card (its title; its state and lines), each line, and
        // the answer buttons.
        accessibleName,
        accessibleDescription,
        stateText,
        infoLineText,
        metaLineText,
        approvalText,
        allowText,
        denyText,
    };
    Q_ENUM(Role)

    explicit StatusCardModel(QObject* parent = nullptr);
};

}  // namespace kh
