import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit

// A small push button: its text in caption size on a light fill, or white on the accent colour
// when `prominent`. `textColor` overrides the text's colour (a delete button on hover). A real
// button: it takes the keyboard focus with Tab and is pressed with Space, like every control.
Basic.AbstractButton {
    id: button
    property bool prominent: false
    property color textColor: prominent ? Theme.onAccent : Theme.primary
    property string help

    implicitWidth: label.implicitWidth + 20
    implicitHeight: 22
    Layout.preferredWidth: implicitWidth
    Layout.minimumWidth: implicitWidth
    hoverEnabled: true
    opacity: enabled ? 1 : 0.45
    Accessible.description: help

    contentItem: Item {}
    PlainLabel {
        id: label
        anchors.centerIn: parent
        text: button.text
        font.pixelSize: Theme.caption
        color: button.textColor
    }
    background: Rectangle {
        radius: 5
        color: button.prominent ? Theme.accent : Theme.alpha(Theme.primary, button.down ? 0.16 : 0.08)
        border.width: button.visualFocus ? 1.5 : (button.prominent ? 0 : 0.5)
        border.color: button.visualFocus ? Theme.accent : Theme.alpha(Theme.primary, 0.15)
    }
}
