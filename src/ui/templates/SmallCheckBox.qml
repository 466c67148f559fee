import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// A small checkbox with its label. It shows `checked` and does not flip itself: a click emits
// `flipped` with the wanted value, and the box follows the view model.
Basic.AbstractButton {
    id: control
    signal flipped(bool on)

    checkable: false
    implicitWidth: box.width + 5 + label.implicitWidth
    implicitHeight: 18
    onClicked: control.flipped(!control.checked)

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
