import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit

// The background-task badge; a click opens the list of tasks below it, a second click (or one
// outside it) closes it. The list stays inside the window.
Basic.AbstractButton {
    id: badge
    property var tasks: []
    readonly property bool expanded: popup.opened

    objectName: "tasksBadge"
    implicitWidth: contentItem.implicitWidth + 12
    implicitHeight: contentItem.implicitHeight + 4
    onClicked: popup.opened ? popup.close() : popup.open()
    Accessible.name: text
    background: Rectangle { radius: height / 2; color: Theme.alpha(Theme.secondary, 0.15) }
    contentItem: RowLayout {
        spacing: 3
        Symbol { name: "arrow.triangle.branch"; size: 10 }
        PlainLabel {
            text: badge.text
            color: Theme.secondary
            font.pixelSize: Theme.caption
            font.weight: Font.Medium
        }
    }
    Basic.Popup {
        id: popup
        // Below the button when it fits in the window, else above it (worked out again as
        // the popup opens and as its content grows).
        y: {
            void (popup.visible, popup.implicitHeight, badge.Window.height)
            const bottom = badge.mapToItem(null, 0, badge.height).y
            const room = badge.Window.height - margins - bottom - 4
            return implicitHeight <= room || bottom - badge.height < implicitHeight + 4 + margins
                    ? badge.height + 4 : -implicitHeight - 4
        }
        margins: 8
        padding: 10
        // A press on the badge itself is its click, which closes the list.
        closePolicy: Basic.Popup.CloseOnEscape | Basic.Popup.CloseOnPressOutsideParent
        background: Rectangle { radius: Theme.radiusLarge; color: Theme.bar; border.color: Theme.separator }
        // The tasks come and go with the session: one row each, in a positioner, which lets go
        // of a row the moment it goes (a layout would keep it until its next polish, which a
        // closed popup never gets).
        Column {
            objectName: "tasksPopover"
            spacing: Theme.spacingXSmall
            Repeater {
                model: badge.tasks
                Row {
                    id: taskRow
                    required property var modelData
                    spacing: Theme.spacingSmall
                    PlainLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, 240)
                        text: taskRow.modelData.name
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                    }
                    PlainLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: taskRow.modelData.status.length > 0
                        width: Math.min(implicitWidth, 84)
                        text: taskRow.modelData.status
                        color: Theme.secondary
                        font.pixelSize: Theme.caption
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
}
