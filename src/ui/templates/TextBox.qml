import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// A multi-line plain-text editor in the body size, outlined by a rounded rectangle (radius 6, the
// secondary colour at 30 %). `edited` tells each change the user makes.
Item {
    id: box
    property string text
    signal edited(string text)

    implicitHeight: 180

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusMedium
        color: Theme.bar
        border.width: 1
        border.color: Theme.alpha(Theme.secondary, 0.3)
    }
    Basic.ScrollView {
        id: scroll
        anchors.fill: parent
        anchors.margins: 1
        contentWidth: scroll.availableWidth
        Basic.TextArea {
            id: area
            objectName: "textBoxArea"
            text: box.text
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font.pixelSize: Theme.body
            color: Theme.primary
            selectByMouse: true
            background: Item {}
            onTextChanged: {
                if (area.text !== box.text)
                    box.edited(area.text)
            }
        }
    }
}
