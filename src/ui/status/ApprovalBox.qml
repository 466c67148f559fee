import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Status

// The waiting permission request with its answer buttons. `controls`: 0 none, 1 allow and deny,
// 2 allow, deny and the hand-back, 3 the button that opens the Codex application.
Rectangle {
    id: box
    required property StatusTabModel viewModel
    property string sessionId
    property string tool
    property bool mcp
    property string input
    property int controls
    property string handoffText
    property string handoffHelp
    property string goHandleText
    property string summary
    property string allowText
    property string denyText

    objectName: "approval"
    Accessible.role: Accessible.Grouping
    Accessible.name: summary
    implicitHeight: row.implicitHeight + 16
    radius: 7
    color: Theme.alpha(Theme.orange, 0.08)
    // A click refused because the request changed a moment before: the box is outlined for a
    // while, so that the user reads what it asks now.
    border.width: refused.running ? 2 : 1
    border.color: refused.running ? Theme.orange : Theme.alpha(Theme.orange, 0.24)

    Timer {
        id: refused
        interval: 1500
    }
    Connections {
        target: box.viewModel
        function onAnswerRefused(sessionId: string) {
            if (sessionId === box.sessionId)
                refused.restart()
        }
    }

    // Placed, not anchored: the box takes its height from the row, so the row never takes its
    // height from the box.
    RowLayout {
        id: row
        x: 10
        y: 8
        width: box.width - 20
        spacing: Theme.spacingRegular

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingTiny
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXSmall
                PlainLabel {
                    Layout.fillWidth: !box.mcp
                    Layout.maximumWidth: row.width
                    text: box.tool
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                Chip {
                    visible: box.mcp
                    text: "MCP"
                    textColor: Theme.orange
                    color: Theme.alpha(Theme.orange, 0.2)
                    pixelSize: 9
                    weight: Font.Bold
                    hPad: 4
                    vPad: 1
                }
                Item { visible: box.mcp; Layout.fillWidth: true }
            }
            PlainLabel {
                objectName: "approvalInput"
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                text: box.input
                color: Theme.secondary
                font.family: "monospace"
                font.pixelSize: 11
                font.weight: Font.Medium
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }

        RowLayout {
            visible: box.controls === 1 || box.controls === 2
            spacing: Theme.spacingSmall
            Basic.AbstractButton {
                objectName: "allow"
                implicitWidth: 22
                implicitHeight: 22
                onClicked: box.viewModel.allow(box.sessionId)
                background: Rectangle { radius: 11; color: Theme.alpha(Theme.accent, 0.16) }
                contentItem: Item {
                    Symbol { anchors.centerIn: parent; name: "checkmark"; tint: Theme.accent; size: 11 }
                }
                hoverEnabled: true
                Basic.ToolTip.visible: hovered
                Basic.ToolTip.text: box.allowText
                Accessible.name: box.allowText
            }
            Basic.AbstractButton {
                objectName: "deny"
                implicitWidth: 22
                implicitHeight: 22
                onClicked: box.viewModel.deny(box.sessionId)
                background: Rectangle { radius: 11; color: Theme.alpha(Theme.red, 0.12) }
                contentItem: Item {
                    Symbol { anchors.centerIn: parent; name: "xmark"; tint: Theme.red; size: 11 }
                }
                hoverEnabled: true
                Basic.ToolTip.visible: hovered
                Basic.ToolTip.text: box.denyText
                Accessible.name: box.denyText
            }
            Basic.AbstractButton {
                objectName: "handoff"
                visible: box.controls === 2
                implicitWidth: contentItem.implicitWidth
                implicitHeight: 22
                onClicked: box.viewModel.handBack(box.sessionId)
                background: Item {}
                contentItem: PlainLabel {
                    text: box.handoffText
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    verticalAlignment: Text.AlignVCenter
                }
                hoverEnabled: true
                Basic.ToolTip.visible: hovered
                Basic.ToolTip.text: box.handoffHelp
                Accessible.name: box.handoffText
                Accessible.description: box.handoffHelp
            }
        }
        Basic.AbstractButton {
            objectName: "goHandle"
            visible: box.controls === 3
            implicitWidth: contentItem.implicitWidth + 16
            implicitHeight: contentItem.implicitHeight + 8
            onClicked: box.viewModel.goHandle(box.sessionId)
            Accessible.name: box.goHandleText
            background: Rectangle { radius: Theme.radiusMedium; color: Theme.accent }
            contentItem: RowLayout {
                spacing: Theme.spacingXSmall
                Symbol { name: "arrow.up.forward.app"; tint: Theme.onAccent; size: 11 }
                PlainLabel { text: box.goHandleText; color: Theme.onAccent; font.pixelSize: Theme.caption }
            }
        }
    }
}
