import QtQuick
import QtQuick.Layouts
import Kh.Kit

// One bound application of the editor: name, identifier, and the button that removes it.
RowLayout {
    id: bindingRow
    required property int index
    required property string name
    required property string identifier
    signal removeAsked(int index)

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 1
        PlainLabel {
            Layout.fillWidth: true
            text: bindingRow.name
            elide: Text.ElideRight
        }
        PlainLabel {
            Layout.fillWidth: true
            text: bindingRow.identifier
            font.family: "monospace"
            font.pixelSize: Theme.caption2
            color: Theme.secondary
            elide: Text.ElideRight
        }
    }
    IconButton {
        symbol: "trash"
        tint: Theme.red
        onClicked: bindingRow.removeAsked(bindingRow.index)
    }
}
