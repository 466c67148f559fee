import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A row of a settings panel: the title (subheadline) with its explanation 4 below (caption,
// secondary colour, wrapped), and the row's control (its children) at the right end, 16 apart.
RowLayout {
    id: row
    property string title
    property string detail
    default property alias control: trailing.data

    Layout.fillWidth: true
    spacing: Theme.spacingXLarge

    ColumnLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingXSmall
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
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }
    RowLayout {
        id: trailing
        spacing: Theme.spacingXSmall
    }
}
