import QtQuick
import Kh.Kit

// The keyboard focus of a control: a ring in the window colour on the control's edge and a ring in
// the accent colour outside it, so that the focus shows on every fill (an accent button or a
// switched-on switch as well as the window). Put it in the control or in its background (it fills
// its parent) and bind `shown` to the control's `visualFocus`.
Item {
    id: ring
    objectName: "focusRing"
    property bool shown: false
    property real radius: 0

    anchors.fill: parent
    visible: ring.shown
    z: 100

    Rectangle {
        anchors.fill: parent
        anchors.margins: -1.5
        radius: ring.radius + 1.5
        color: "transparent"
        border.width: 2
        border.color: Theme.window
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -3.5
        radius: ring.radius + 3.5
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
    }
}
