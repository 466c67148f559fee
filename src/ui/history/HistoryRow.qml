import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit

// One recognition record: the status dot, its text or error, the time and the action (copy,
// spinner or retry); below it the source, the method and, while it runs, the phase.
Rectangle {
    id: row
    property string recordId
    property color dotColor
    property string mainText
    property color mainTextColor
    property int maxLines: 0
    property string timeText
    property string sourceSymbol
    property string sourceName
    property string methodText
    property string phaseText
    property string action
    property string copySymbol
    property color copyColor
    property string copyHelp
    property string copyOutcome
    property string retryHelp
    property string copyName
    property string retryName
    signal copyClicked()
    signal retryClicked()
    signal copyHover(bool hovered)

    // Gives the keyboard focus to the row's button after a retry ended, on the next turn of the
    // event loop (when the button that takes the spinner's place shows).
    Timer {
        id: focusLater
        interval: 0
        onTriggered: {
            if (copyButton.visible) copyButton.forceActiveFocus(Qt.TabFocusReason)
            else if (retryButton.visible) retryButton.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    // The row's result after a retry, said once as the spinner goes (a new text, or the reason
    // of a failure that came again); kept on screen for a few seconds.
    property string retryOutcome
    property string lastAction
    onActionChanged: {
        if (row.lastAction === "spinner" && row.action !== "spinner") {
            row.retryOutcome = ""
            row.retryOutcome = row.mainText
            outcomeShown.restart()
        }
        row.lastAction = row.action
    }
    Timer {
        id: outcomeShown
        interval: 4000
        onTriggered: row.retryOutcome = ""
    }

    radius: Theme.radiusLarge
    color: Theme.alpha(Theme.primary, 0.035)
    implicitHeight: column.implicitHeight + 16

    ColumnLayout {
        id: column
        x: 8
        y: 8
        width: row.width - 16
        spacing: 7

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            Item {
                Layout.preferredWidth: 14
                Layout.fillHeight: true
                Dot { y: 5; size: 6; color: row.dotColor }
            }
            InfoLabel {
                objectName: "mainText"
                visible: row.mainText.length > 0
                Layout.fillWidth: true
                text: row.mainText
                color: row.mainTextColor
                font.pixelSize: Theme.subheadline
                wrapMode: Text.Wrap
                maximumLineCount: row.maxLines > 0 ? row.maxLines : 1000
                elide: row.maxLines > 0 ? Text.ElideRight : Text.ElideNone
            }
            Item { visible: row.mainText.length === 0; Layout.fillWidth: true }
            Item {
                Layout.preferredWidth: Math.max(34, time.implicitWidth)
                Layout.fillHeight: true
                InfoLabel {
                    id: time
                    objectName: "time"
                    y: 3
                    width: parent.width
                    horizontalAlignment: Text.AlignRight
                    text: row.timeText
                    color: Theme.tertiary
                    font.pixelSize: Theme.caption2
                }
            }
            Item {
                Layout.preferredWidth: 22
                Layout.fillHeight: true
                Layout.minimumHeight: 22
                Item {
                    width: 22
                    height: 22
                IconButton {
                    id: copyButton
                    objectName: "copyButton"
                    anchors.fill: parent
                    visible: row.action === "copy"
                    symbol: row.copySymbol
                    tint: row.copyColor
                    symbolSize: 13
                    accessibleName: row.copyName
                    Accessible.description: row.copyHelp
                    onClicked: row.copyClicked()
                    onHoveredChanged: row.copyHover(hovered)
                    // Its help to the left of it, clear of the day's header and count above; shown
                    // at once while a failed copy's warning shows.
                    Basic.ToolTip {
                        objectName: "copyTip"
                        readonly property bool outcome: row.copySymbol === "exclamationmark.triangle"
                        visible: copyButton.visible && row.copyHelp.length > 0
                                 && (copyButton.hovered || outcome)
                        delay: outcome ? 0 : 600
                        text: row.copyHelp
                        x: -implicitWidth - 6
                        y: (copyButton.height - implicitHeight) / 2
                    }
                }
                // While a retry runs the keyboard focus waits on the spinner (a screen reader hears
                // that it runs), then goes to the button that takes its place.
                Item {
                    id: running
                    objectName: "retrying"
                    anchors.fill: parent
                    visible: row.action === "spinner"
                    Accessible.role: Accessible.Indicator
                    Accessible.name: row.phaseText.length > 0 ? row.phaseText : row.retryHelp
                    Accessible.focusable: true
                    Accessible.focused: activeFocus
                    onVisibleChanged: if (!visible && activeFocus) focusLater.restart()
                    Spinner {
                        anchors.centerIn: parent
                        size: 12
                    }
                }
                IconButton {
                    id: retryButton
                    objectName: "retryButton"
                    anchors.fill: parent
                    visible: row.action === "retry"
                    symbol: "arrow.clockwise"
                    tint: Theme.orange
                    symbolSize: 13
                    help: row.retryHelp
                    accessibleName: row.retryName
                    onClicked: {
                        const keyboard = retryButton.activeFocus
                        row.retryClicked()
                        if (keyboard && running.visible) running.forceActiveFocus(Qt.TabFocusReason)
                    }
                }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            spacing: 5
            Symbol { name: row.sourceSymbol; tint: Theme.tertiary; size: Theme.caption2 }
            InfoLabel {
                objectName: "sourceName"
                Layout.preferredWidth: implicitWidth
                Layout.minimumWidth: 0
                text: row.sourceName
                color: Theme.secondary
                font.pixelSize: Theme.caption2
                elide: Text.ElideRight
            }
            PlainLabel {
                visible: row.methodText.length > 0
                text: "·"
                color: Theme.tertiary
                font.pixelSize: Theme.caption2
            }
            InfoLabel {
                visible: row.methodText.length > 0
                Layout.preferredWidth: implicitWidth
                Layout.minimumWidth: 0
                text: row.methodText
                color: Theme.tertiary
                font.pixelSize: Theme.caption2
                elide: Text.ElideRight
            }
            Rectangle {
                visible: row.phaseText.length > 0
                implicitWidth: phase.implicitWidth + 12
                implicitHeight: phase.implicitHeight + 4
                radius: height / 2
                color: Theme.alpha(Theme.orange, 0.1)
                RowLayout {
                    id: phase
                    anchors.centerIn: parent
                    spacing: 3
                    Spinner { size: 9; color: Theme.orange }
                    InfoLabel {
                        objectName: "phase"
                        text: row.phaseText
                        color: Theme.orange
                        font.pixelSize: Theme.caption2
                    }
                }
            }
            Item { Layout.fillWidth: true }
            // What the last copy or retry of this row did, announced as it appears.
            StatusText {
                objectName: "rowOutcome"
                visible: text.length > 0
                Layout.maximumWidth: column.width / 2
                text: row.copyOutcome.length > 0 ? row.copyOutcome : row.retryOutcome
                color: row.copyOutcome.length > 0 ? Theme.green : Theme.secondary
                font.pixelSize: Theme.caption2
                elide: Text.ElideRight
            }
        }
    }
}
