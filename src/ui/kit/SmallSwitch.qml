import QtQuick
import Kh.Kit

// A small on/off switch with no visible label; its accessible name says what it switches. It
// shows `checked` and does not flip itself: a click, Space or Return emits `flipped` with the
// wanted value, and the owner writes it back to what `checked` is bound to. It takes the keyboard
// focus with Tab and shows a ring while it has it.
// `size`: "small" 30 × 17, a click up to 4 outside it counts (the settings rows);
//         "medium" 30 × 18 (the template and skill cards).
Toggle {
    id: control
    property string size: "small"
    readonly property bool small: size === "small"

    implicitWidth: 30
    implicitHeight: small ? 17 : 18
    opacity: enabled ? 1 : 0.45

    contentItem: Item {}
    background: Rectangle {
        radius: height / 2
        color: control.checked ? Theme.accent : Theme.alpha(Theme.primary, control.small ? 0.16 : 0.15)
        Rectangle {
            width: parent.height - 4
            height: width
            radius: width / 2
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: Theme.onAccent
            border.width: control.small ? 0.5 : 1
            border.color: control.small ? Theme.alpha("black", 0.12) : Theme.alpha(Theme.primary, 0.12)
        }
        FocusRing {
            shown: control.visualFocus
            radius: height / 2
        }
    }
    MouseArea {
        enabled: control.small
        anchors.fill: parent
        anchors.margins: -4
        onClicked: control.flip()
    }
}
