import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A setting that is on or off: the title, 3 below it the detail (caption, tertiary colour, wrapped
// onto as many lines as it needs), and a small switch at the top right. The switch shows `isOn`
// and keeps no state of its own: a click emits `toggled` with the new value, and the owner writes
// it back to what `isOn` is bound to.
RowLayout {
    id: row
    property string title
    property string detail
    property bool isOn
    signal toggled(bool isOn)

    Layout.fillWidth: true
    spacing: 16

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 3
        PlainLabel {
            Layout.fillWidth: true
            text: row.title
            font.pixelSize: Theme.subheadline
            wrapMode: Text.Wrap
        }
        PlainLabel {
            Layout.fillWidth: true
            visible: row.detail.length > 0
            text: row.detail
            font.pixelSize: Theme.caption
            color: Theme.tertiary
            wrapMode: Text.Wrap
        }
    }
    // The switch's column: as tall as the row, the switch at its top.
    Item {
        Layout.preferredWidth: 30
        Layout.fillHeight: true
        implicitHeight: track.height

        Rectangle {
            id: track
            width: 30
            height: 17
            radius: height / 2
            color: row.isOn ? Theme.accent : Theme.alpha(Theme.primary, 0.16)
            opacity: row.enabled ? 1 : 0.45
            Accessible.role: Accessible.CheckBox
            Accessible.name: row.title
            Accessible.description: row.detail
            Accessible.checkable: true
            Accessible.checked: row.isOn
            Accessible.onPressAction: row.toggled(!row.isOn)
            Accessible.onToggleAction: row.toggled(!row.isOn)

            Rectangle {
                width: track.height - 4
                height: width
                radius: width / 2
                y: 2
                x: row.isOn ? track.width - width - 2 : 2
                color: "white"
                border.width: 0.5
                border.color: Theme.alpha("black", 0.12)
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                onClicked: row.toggled(!row.isOn)
            }
        }
    }
}
