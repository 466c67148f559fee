import QtQuick
import QtQuick.Controls

// A borderless button drawn as one symbol, with a tooltip. It takes clicks only, never the keyboard
// focus: the overlay's panels never take the focus from the window the user types in (the editor
// panel's keys belong to its text field, Escape included).
Item {
    id: button
    property string glyph: ""
    property real glyphSize: 13
    property real boxSize: 24
    property color color: "white"
    property bool bold: false
    property string tooltip: ""
    signal clicked()
    width: button.boxSize
    height: button.boxSize
    implicitWidth: button.boxSize
    implicitHeight: button.boxSize
    Accessible.role: Accessible.Button
    Accessible.name: button.tooltip
    Accessible.onPressAction: button.clicked()

    Text {
        anchors.centerIn: parent
        text: button.glyph
        font.pixelSize: Math.round(button.glyphSize)  // whole pixels, the nearest size
        font.bold: button.bold
        color: button.color
        opacity: area.pressed ? 0.5 : 1.0
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
    ToolTip.visible: area.containsMouse && button.tooltip !== ""
    ToolTip.text: button.tooltip
    ToolTip.delay: 600
}
