import QtQuick
import QtQuick.Layouts
import Kh.Kit

// The header row of a manager sheet: title and subtitle, then the add button (with the plus
// symbol) and the done button, inset 18 on every side.
Item {
    id: header
    property string title
    property string subtitle
    property string addText
    property string doneText
    signal add()
    signal done()

    implicitHeight: row.implicitHeight + 36

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 18
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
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
        SmallButton {
            objectName: "addButton"
            symbol: "plus"
            text: header.addText
            onClicked: header.add()
        }
        SmallButton {
            objectName: "doneButton"
            prominent: true
            text: header.doneText
            onClicked: header.done()
        }
    }
}
