import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Status

// One agent session card: the context gauge at the left edge, then the title row, the info line,
// the meta line and, while the agent waits for a permission, the approval box.
//
// The lines stand in a positioner, not a layout, and the card takes its height from them: a
// positioner follows each line's height and visibility at once, where a layout that fills the card
// and also gives the card its height could keep the height it had before the approval box came
// (the box then lay over the title while other cards were on the tab).
Rectangle {
    id: card
    property StatusTabModel viewModel
    required property string id
    required property string title
    required property string tasksText
    required property var tasks
    required property bool hasError
    required property string errorText
    required property string errorHelp
    required property color dotColor
    required property string phaseText
    required property color phaseColor
    required property bool directInputVisible
    required property string directInputSymbol
    required property color directInputTint
    required property bool directInputEnabled
    required property string directInputHelp
    required property string openHelp
    required property string detailsTitle
    required property var detailRows
    required property color sessionColor
    required property int contextPercent
    required property string gaugeHelp
    required property bool hasInfoLine
    required property string modelText
    required property color modelColor
    required property string durationText
    required property string toolCaption
    required property string toolText
    required property string cwdText
    required property string branch
    required property bool branchIsMain
    required property string contextText
    required property color contextColor
    required property bool contextMedium
    required property bool approvalVisible
    required property string approvalTool
    required property bool approvalMcp
    required property string approvalInput
    required property int approvalControls
    required property string handoffText
    required property string handoffHelp
    required property string goHandleText
    required property color fill
    required property bool inactive
    required property string accessibleName
    required property string accessibleDescription
    required property string stateText
    required property string infoLineText
    required property string metaLineText
    required property string approvalText
    required property string allowText
    required property string denyText

    objectName: "card:" + id
    implicitHeight: Math.max(78, lines.implicitHeight + 28)
    radius: Theme.radius
    color: fill
    border.width: 1
    border.color: Theme.panelStroke
    opacity: inactive ? 0.65 : 1
    Accessible.role: Accessible.Grouping
    Accessible.name: accessibleName
    Accessible.description: accessibleDescription

    ContextUsageBar {
        id: gauge
        x: 12
        y: 14
        height: card.height - 28
        barColor: card.sessionColor
        percent: card.contextPercent
        help: card.gaugeHelp
    }

    Column {
        id: lines
        x: gauge.x + gauge.width + 14
        width: card.width - x - 12
        // Without an info line the lines sit in the middle of the card, else at its top; the
        // space below the last line is one spacing.
        y: card.hasInfoLine ? 14 : Math.max(14, Math.round((card.height - implicitHeight) / 2))
        bottomPadding: spacing
        spacing: card.hasInfoLine ? 7 : 12

        // The title row.
        RowLayout {
            objectName: "titleRow"
            width: lines.width
            spacing: Theme.spacingSmall
            PlainLabel {
                objectName: "title"
                Accessible.role: Accessible.Heading
                Accessible.name: text
                Layout.fillWidth: true
                Layout.minimumWidth: 40
                text: card.title
                font.pixelSize: 14
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            BackgroundTaskBadge {
                visible: card.tasksText.length > 0
                text: card.tasksText
                tasks: card.tasks
            }
            Symbol {
                visible: card.hasError
                name: "exclamationmark.triangle.fill"
                tint: Theme.red
                size: 10
            }
            PlainLabel {
                visible: card.hasError
                text: card.errorText
                Accessible.role: Accessible.StaticText
                Accessible.name: card.errorText
                Accessible.description: card.errorHelp
                color: Theme.red
                font.pixelSize: 13
                font.weight: Font.DemiBold
                Basic.ToolTip.visible: errorHover.hovered
                Basic.ToolTip.text: card.errorHelp
                HoverHandler { id: errorHover }
            }
            Dot {
                visible: card.dotColor.a > 0
                size: 6
                color: card.dotColor
            }
            PlainLabel {
                objectName: "phase"
                Accessible.role: Accessible.StaticText
                Accessible.name: card.stateText
                visible: card.phaseText.length > 0
                text: card.phaseText
                color: card.phaseColor
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            IconButton {
                objectName: "directInput"
                visible: card.directInputVisible
                symbol: card.directInputSymbol
                tint: card.directInputTint
                enabled: card.directInputEnabled
                help: card.directInputHelp
                Accessible.name: card.directInputHelp
                onClicked: card.viewModel.toggleDirectInput(card.id)
            }
            IconButton {
                objectName: "openWindow"
                symbol: "arrow.up.forward.app"
                help: card.openHelp
                Accessible.name: card.openHelp
                onClicked: card.viewModel.openSession(card.id)
            }
            SessionDetailsButton {
                title: card.detailsTitle
                rows: card.detailRows
            }
        }

        // The info line.
        RowLayout {
            objectName: "infoLine"
            Accessible.role: Accessible.StaticText
            Accessible.name: card.infoLineText
            visible: card.hasInfoLine
            width: lines.width
            spacing: Theme.spacingRegular
            RowLayout {
                spacing: Theme.spacingSmall
                Chip {
                    visible: card.modelText.length > 0
                    text: card.modelText
                    textColor: card.modelColor
                    color: Theme.alpha(card.modelColor, 0.16)
                    pixelSize: Theme.caption2
                    weight: Font.Normal
                    hPad: 5
                    vPad: 1
                }
                PlainLabel {
                    visible: card.durationText.length > 0
                    text: card.durationText
                    color: Theme.secondary
                    font.pixelSize: Theme.caption2
                }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            RowLayout {
                visible: card.toolText.length > 0
                spacing: 0
                Layout.maximumWidth: lines.width / 2
                PlainLabel {
                    text: card.toolCaption
                    color: Theme.secondary
                    font.pixelSize: Theme.caption2
                }
                PlainLabel {
                    objectName: "tool"
                    Layout.fillWidth: true
                    text: card.toolText
                    color: Theme.secondary
                    font.pixelSize: Theme.caption2
                    font.weight: Font.Medium
                    elide: Text.ElideMiddle
                }
            }
        }

        // The meta line.
        RowLayout {
            objectName: "metaLine"
            Accessible.role: Accessible.StaticText
            Accessible.name: card.metaLineText
            width: lines.width
            spacing: Theme.spacingMedium
            PlainLabel {
                objectName: "cwd"
                Layout.fillWidth: true
                Layout.minimumWidth: 30
                text: card.cwdText
                color: Theme.tertiary
                font.pixelSize: Theme.caption2
                elide: Text.ElideMiddle
            }
            RowLayout {
                visible: card.branch.length > 0
                spacing: 3
                Layout.maximumWidth: lines.width / 2
                Symbol {
                    name: "arrow.triangle.branch"
                    tint: card.branchIsMain ? Theme.tertiary : Theme.secondary
                    size: 10
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: card.branch
                    color: card.branchIsMain ? Theme.tertiary : Theme.secondary
                    font.pixelSize: Theme.caption2
                    font.weight: card.branchIsMain ? Font.Normal : Font.Medium
                    elide: Text.ElideMiddle
                }
            }
            PlainLabel {
                visible: card.contextText.length > 0
                text: card.contextText
                color: card.contextColor
                font.pixelSize: Theme.caption2
                font.weight: card.contextMedium ? Font.Medium : Font.Normal
            }
        }

        ApprovalBox {
            visible: card.approvalVisible
            width: lines.width
            viewModel: card.viewModel
            sessionId: card.id
            tool: card.approvalTool
            mcp: card.approvalMcp
            input: card.approvalInput
            controls: card.approvalControls
            handoffText: card.handoffText
            handoffHelp: card.handoffHelp
            goHandleText: card.goHandleText
            summary: card.approvalText
            allowText: card.allowText
            denyText: card.denyText
        }
    }
}
