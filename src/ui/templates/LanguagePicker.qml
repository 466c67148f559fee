import QtQuick
import QtQuick.Layouts
import Kh.Kit

// The editors' language switch: its title, then the three device languages as segments.
RowLayout {
    id: picker
    property string title
    property var segments: []
    property int current
    signal picked(int value)

    spacing: Theme.spacingRegular
    PlainLabel {
        text: picker.title
        font.pixelSize: Theme.body
    }
    SegmentedControl {
        Layout.fillWidth: true
        model: picker.segments
        current: picker.current
        onPicked: value => picker.picked(value)
    }
}
