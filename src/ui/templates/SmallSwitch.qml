import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// A small on/off switch with no visible label. It shows `checked` and does not flip itself: a
// click emits `flipped` with the wanted value, and the switch follows the store.
Basic.AbstractButton {
    id: control
    signal flipped(bool on)

    checkable: false
    implicitWidth: 30
    implicitHeight: 18
    onClicked: control.flipped(!control.checked)

    contentItem: Item {}
    background: Rectangle {
        radius: height / 2
        color: control.checked ? Theme.accent : Theme.alpha(Theme.primary, 0.15)
        Rectangle {
            width: parent.height - 4
            height: width
            radius: width / 2
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            border.width: 1
            border.color: Theme.alpha(Theme.primary, 0.12)
        }
    }
}
