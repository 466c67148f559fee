import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A setting that is on or off: the title, 3 below it the detail (caption, tertiary colour, wrapped
// onto as many lines as it needs), and a small switch at the top right, reached with Tab. The
// switch shows `isOn` and keeps no state of its own: a click, Space or Return emits `toggled` with
// the new value, and the owner writes it back to what `isOn` is bound to.
RowLayout {
    id: row
    property string title
    property string detail
    property bool isOn
    signal toggled(bool isOn)

    Layout.fillWidth: true
    spacing: Theme.spacingXLarge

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

        SmallSwitch {
            id: track
            Accessible.name: row.title
            Accessible.description: row.detail
            checked: row.isOn
            onFlipped: on => row.toggled(on)
        }
    }
}
