import QtQuick
import Kh.Kit

// A rounded panel: the primary colour at 5.5 % with a 1-pixel outline at 12 %, content inset by
// `inset` on every side. Children go into the padded area; the user gives the panel its height.
Item {
    id: panel
    default property alias content: area.data
    property real inset: Theme.padding
    property color fill: Theme.panelFill
    property color stroke: Theme.panelStroke
    property real radius: Theme.radius

    implicitWidth: 2 * inset
    implicitHeight: 2 * inset

    Rectangle {
        anchors.fill: parent
        radius: panel.radius
        color: panel.fill
        border.width: 1
        border.color: panel.stroke
    }
    Item {
        id: area
        anchors.fill: parent
        anchors.margins: panel.inset
    }
}
