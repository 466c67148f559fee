import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// A text field with a rounded border and a placeholder; `secret` masks what is typed.
Basic.TextField {
    id: field
    property bool secret: false

    implicitHeight: 26
    font.pixelSize: Theme.body
    color: Theme.primary
    placeholderTextColor: Theme.tertiary
    echoMode: secret ? TextInput.Password : TextInput.Normal
    selectByMouse: true
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    background: Rectangle {
        radius: Theme.radiusMedium
        color: Theme.bar
        border.width: 1
        border.color: field.activeFocus ? Theme.accent : Theme.alpha(Theme.primary, 0.18)
    }
}
