import QtQuick
import Kh.Kit

// A small checkbox with its label (caption size). It shows `checked` and does not flip itself: a
// click, Space or Return emits `flipped` with the wanted value, and the box follows the owner. It
// takes the keyboard focus with Tab and shows a ring round the box while it has it.
Toggle {
    id: control

    implicitWidth: box.width + 5 + label.implicitWidth
    implicitHeight: 18
    opacity: enabled ? 1 : 0.45
    Accessible.name: text

    contentItem: Item {}
    Item {
        anchors.fill: parent
        Rectangle {
            id: box
            anchors.verticalCenter: parent.verticalCenter
            width: 13
            height: 13
            radius: 3
            color: control.checked ? Theme.accent : Theme.bar
            border.width: control.checked ? 0 : 1
            border.color: Theme.alpha(Theme.primary, 0.35)
            Symbol {
                anchors.centerIn: parent
                visible: control.checked
                name: "checkmark"
                tint: Theme.onAccent
                size: 10
            }
            FocusRing {
                shown: control.visualFocus
                radius: 3
            }
        }
        PlainLabel {
            id: label
            x: box.width + 5
            width: parent.width - x
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font.pixelSize: Theme.caption
        }
    }
    background: Item {}
}
