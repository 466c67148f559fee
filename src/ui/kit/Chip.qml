import QtQuick
import Kh.Kit

// A capsule with a short text: caption size, semibold, equal-width digits, 7 × 3 of padding.
Rectangle {
    id: chip
    property alias text: label.text
    property color textColor: Theme.secondary
    property int pixelSize: Theme.caption
    property int weight: Font.DemiBold
    property real hPad: 7
    property real vPad: 3

    implicitWidth: label.implicitWidth + 2 * hPad
    implicitHeight: label.implicitHeight + 2 * vPad
    radius: height / 2
    color: Theme.chipFill

    PlainLabel {
        id: label
        anchors.centerIn: parent
        color: chip.textColor
        font.pixelSize: chip.pixelSize
        font.weight: chip.weight
    }
}
