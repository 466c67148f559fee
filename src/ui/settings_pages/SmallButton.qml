import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A small push button: its text in caption size on a light fill, or white on the accent colour
// when `prominent`. `textColor` overrides the text's colour (a delete button on hover).
Rectangle {
    id: button
    property string text
    property bool prominent: false
    property color textColor: prominent ? Theme.onAccent : Theme.primary
    property string help
    readonly property bool hovered: area.containsMouse
    signal clicked()

    implicitWidth: label.implicitWidth + 20
    implicitHeight: 22
    Layout.preferredWidth: implicitWidth
    Layout.minimumWidth: implicitWidth
    radius: 5
    opacity: enabled ? 1 : 0.45
    color: prominent ? Theme.accent : Theme.alpha(Theme.primary, area.pressed ? 0.16 : 0.08)
    border.width: prominent ? 0 : 0.5
    border.color: Theme.alpha(Theme.primary, 0.15)
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: help
    Accessible.onPressAction: button.clicked()

    PlainLabel {
        id: label
        anchors.centerIn: parent
        text: button.text
        font.pixelSize: Theme.caption
        color: button.textColor
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
