import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A titled group: the title above a panel whose content is laid out in a column, padded 8.
ColumnLayout {
    id: group
    property string title
    default property alias content: body.data
    spacing: Theme.spacingSmall
    PlainLabel {
        text: group.title
        font.pixelSize: Theme.subheadline
        font.weight: Font.DemiBold
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: body.implicitHeight + 16
        radius: Theme.radius
        color: Theme.panelFill
        border.width: 1
        border.color: Theme.panelStroke
        ColumnLayout {
            id: body
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 0
        }
    }
}
