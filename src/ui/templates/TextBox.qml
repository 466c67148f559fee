import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// A multi-line plain-text editor in the body size, outlined by a rounded rectangle (radius 6, the
// secondary colour at 30 %). `edited` tells each change the user makes. `label` is its accessible
// name (the caption above it). Tab and Shift+Tab move the focus on and back like in every other
// field; Ctrl+Tab types a tab character.
Item {
    id: box
    property string label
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
            Accessible.name: box.label
            Keys.onTabPressed: event => {
                if (event.modifiers & Qt.ControlModifier)
                    area.insert(area.cursorPosition, "\t")
                else
                    area.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            }
            Keys.onBacktabPressed: area.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
            onTextChanged: {
                if (area.text !== box.text)
                    box.edited(area.text)
            }
        }
    }
}
