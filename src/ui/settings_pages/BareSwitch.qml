import QtQuick
import Kh.Kit

// A small switch without a label (the recognition boost row's): it shows `isOn` and emits
// `toggled` with the new value; the owner writes it back.
Rectangle {
    id: track
    property bool isOn
    property string accessibleName
    signal toggled(bool isOn)

    implicitWidth: 30
    implicitHeight: 17
    radius: height / 2
    color: isOn ? Theme.accent : Theme.alpha(Theme.primary, 0.16)
    Accessible.role: Accessible.CheckBox
    Accessible.name: accessibleName
    Accessible.checkable: true
    Accessible.checked: isOn
    Accessible.onPressAction: track.toggled(!track.isOn)

    Rectangle {
        width: track.height - 4
        height: width
        radius: width / 2
        y: 2
        x: track.isOn ? track.width - width - 2 : 2
        color: "white"
        border.width: 0.5
        border.color: Theme.alpha("black", 0.12)
    }
    MouseArea {
        anchors.fill: parent
        anchors.margins: -4
        onClicked: track.toggled(!track.isOn)
    }
}
