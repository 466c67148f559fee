#include "ui/status/status_card_model.h"

namespace kh {

const QStringList& StatusCardModel::fieldNames() {
    static const QStringList names{
        QStringLiteral("id"),
        QStringLiteral("title"),
        QStringLiteral("tasksText"),
        QStringLiteral("tasks"),
        QStringLiteral("hasError"),
        QStringLiteral("errorText"),
        QStringLiteral("errorHelp"),
        QStringLiteral("dotColor"),
        QStringLiteral("phaseText"),
        QStringLiteral("phaseColor"),
        QStringLiteral("directInputVisible"),
        QStringLiteral("directInputSymbol"),
        QStringLiteral("directInputTint"),
        QStringLiteral("directInputEnabled"),
        QStringLiteral("directInputHelp"),
        QStringLiteral("openHelp"),
        QStringLiteral("detailsTitle"),
        QStringLiteral("detailRows"),
        QStringLiteral("sessionColor"),
        QStringLiteral("contextPercent"),
        QStringLiteral("gaugeHelp"),
        QStringLiteral("hasInfoLine"),
        QStringLiteral("modelText"),
        QStringLiteral("modelColor"),
        QStringLiteral("durationText"),
        QStringLiteral("toolCaption"),
        QStringLiteral("toolText"),
        QStringLiteral("cwdText"),
        QStringLiteral("branch"),
        QStringLiteral("branchIsMain"),
        QStringLiteral("contextText"),
        QStringLiteral("contextColor"),
        QStringLiteral("contextMedium"),
        QStringLiteral("approvalVisible"),
        QStringLiteral("approvalTool"),
        QStringLiteral("approvalMcp"),
        QStringLiteral("approvalInput"),
        QStringLiteral("approvalControls"),
        QStringLiteral("handoffText"),
        QStringLiteral("handoffHelp"),
        QStringLiteral("goHandleText"),
        QStringLiteral("fill"),
        QStringLiteral("inactive"),
    };
    return names;
}

StatusCardModel::StatusCardModel(QObject* parent) : KeyedCardModel(fieldNames(), parent) {}

}  // namespace kh
