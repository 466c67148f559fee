import QtQuick
import QtQuick.Layouts
import Kh.Kit

// The header row of a manager sheet: title and subtitle, then the add button (with the plus
// symbol) and the done button, inset 18 on every side; under it, while there is one, the store's
// error line in red.
Item {
    id: header
    property string title
    property string subtitle
    property string addText
    property string doneText
    property string errorText
    // What the last deletion or move did, announced as it changes.
    property string announcement
    signal add()
    signal done()

    implicitHeight: column.implicitHeight + 36

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 18
        spacing: Theme.spacingRegular
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingTiny
                PlainLabel {
                    objectName: "sheetTitle"
                    Layout.fillWidth: true
                    text: header.title
                    font.pixelSize: 17  // the second-level title
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                }
                PlainLabel {
                    objectName: "sheetSubtitle"
                    Layout.fillWidth: true
                    text: header.subtitle
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
            }
            PushButton {
                objectName: "addButton"
                size: "toolbar"
                symbol: "plus"
                text: header.addText
                onClicked: header.add()
            }
            PushButton {
                objectName: "doneButton"
                size: "toolbar"
                kind: "accent"
                text: header.doneText
                onClicked: header.done()
            }
        }
        StatusText {
            objectName: "storeError"
            Layout.fillWidth: true
            visible: header.errorText.length > 0
            text: header.errorText
            font.pixelSize: Theme.caption
            color: Theme.red
            wrapMode: Text.Wrap
        }
        StatusText {
            objectName: "cardAnnouncement"
            Layout.fillWidth: true
            visible: header.announcement.length > 0
            text: header.announcement
            font.pixelSize: Theme.caption
            color: Theme.secondary
            elide: Text.ElideRight
        }
    }
}
