import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit

// The details button; a click opens the session's facts below it, the values selectable.
IconButton {
    id: button
    property string title
    property var rows: []

    objectName: "details"
    symbol: "info.circle"
    help: title
    onClicked: popup.opened ? popup.close() : popup.open()

    Basic.Popup {
        id: popup
        y: button.height + 4
        x: Math.min(0, -360 + button.width)
        width: 360 + 24
        padding: 12
        background: Rectangle { radius: 8; color: Theme.bar; border.color: Theme.separator }
        ColumnLayout {
            spacing: 8
            PlainLabel {
                text: button.title
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
            Repeater {
                model: button.rows
                RowLayout {
                    id: row
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 10
                    PlainLabel {
                        Layout.preferredWidth: 54
                        text: row.modelData.label
                        color: Theme.secondary
                        font.pixelSize: Theme.caption
                        elide: Text.ElideRight
                    }
                    TextEdit {
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.WrapAnywhere
                        text: row.modelData.value
                        color: Theme.primary
                        font.family: "monospace"
                        font.pixelSize: Theme.caption
                        clip: true
                        Layout.maximumHeight: 2 * (font.pixelSize + 4)
                    }
                }
            }
        }
    }
}
