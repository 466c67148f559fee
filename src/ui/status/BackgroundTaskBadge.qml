import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit

// The background-task badge; a click opens the list of tasks below it.
Basic.AbstractButton {
    id: badge
    property var tasks: []

    implicitWidth: contentItem.implicitWidth + 12
    implicitHeight: contentItem.implicitHeight + 4
    onClicked: popup.opened ? popup.close() : popup.open()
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
        y: badge.height + 4
        padding: 10
        background: Rectangle { radius: 8; color: Theme.bar; border.color: Theme.separator }
        ColumnLayout {
            spacing: 4
            Repeater {
                model: badge.tasks
                RowLayout {
                    id: taskRow
                    required property var modelData
                    spacing: 6
                    PlainLabel { text: taskRow.modelData.name; font.pixelSize: 12; font.weight: Font.Medium }
                    PlainLabel {
                        visible: taskRow.modelData.status.length > 0
                        text: taskRow.modelData.status
                        color: Theme.secondary
                        font.pixelSize: Theme.caption
                    }
                }
            }
        }
    }
}
