import QtQuick
import QtQuick.Controls
import Kh.Kit

// A borderless button drawn as one symbol, with a tooltip that is also its accessible name. It
// takes clicks only, never the keyboard focus (the editor panel's keys belong to its text field,
// Escape included), unless `takesFocus`: then Tab reaches it, a ring shows it and Space or Return
// presses it (the capsule's error, which has the focus while it shows).
Item {
    id: button
    property bool takesFocus: false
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
    activeFocusOnTab: button.takesFocus
    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    FocusRing {
        shown: button.activeFocus
        radius: width / 2
    }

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
