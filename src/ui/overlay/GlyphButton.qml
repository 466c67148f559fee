import QtQuick
import QtQuick.Controls

// A borderless button drawn as one symbol, with a tooltip.
Item {
    id: button
    property string glyph: ""
    property real glyphSize: 13
    property real boxSize: 24
    property color color: "white"
    property bool bold: false
    property string tooltip: ""
    signal clicked()
    width: boxSize
    height: boxSize
    implicitWidth: boxSize
    implicitHeight: boxSize
    Accessible.role: Accessible.Button
    Accessible.name: button.tooltip
    Accessible.onPressAction: button.clicked()

    Text {
        anchors.centerIn: parent
        text: button.glyph
        font.pixelSize: button.glyphSize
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
    ToolTip.visible: area.containsMouse && tooltip !== ""
    ToolTip.text: tooltip
    ToolTip.delay: 600
}
