pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// The details button; a click (or Space or Return) opens the session's facts below it, the values
// selectable, a second click (or one outside it, or Escape) closes them; a popover opened from
// the keyboard hands the focus back to the button. The popover is 360 wide plus its padding, less
// in a narrower window, and stays inside the window.
IconButton {
    id: button
    property string title
    property var rows: []
    readonly property bool presented: popup.opened

    objectName: "details"
    symbol: "info.circle"
    help: title
    Accessible.name: title
    onClicked: popup.opened ? popup.close() : popup.open()

    Basic.Popup {
        id: popup
        // Below the button when it fits in the window, else above it (worked out again as
        // the popup opens and as its content grows).
        y: {
            void (popup.visible, popup.implicitHeight, button.Window.height)
            const bottom = button.mapToItem(null, 0, button.height).y
            const room = button.Window.height - margins - bottom - 4
            return implicitHeight <= room || bottom - button.height < implicitHeight + 4 + margins
                    ? button.height + 4 : -implicitHeight - 4
        }
        x: button.width - width
        width: Math.max(0, Math.min(360 + 2 * padding, button.Window.width - 2 * margins))
        margins: 8
        padding: 12
        closePolicy: Basic.Popup.CloseOnEscape | Basic.Popup.CloseOnPressOutsideParent
        // Escape reaches a popup only while it has the focus.
        focus: true
        property bool fromKeyboard: false
        onAboutToShow: fromKeyboard = button.visualFocus
        onClosed: if (fromKeyboard && button.visible) button.forceActiveFocus(Qt.TabFocusReason)
        background: Rectangle { radius: Theme.radiusLarge; color: Theme.bar; border.color: Theme.separator }
        // The rows come and go with the session's details (a turn more, the next event). They
        // live in a positioner, which lets go of a row the moment it goes: a layout would keep
        // it until its next polish, and a closed popup is never polished, so the next change of
        // the window's width would lay out rows that no longer exist.
        Column {
            id: content
            objectName: "detailsPopover"
            width: popup.availableWidth
            spacing: Theme.spacingMedium
            PlainLabel {
                width: content.width
                text: button.title
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Rectangle { width: content.width; height: 1; color: Theme.separator }
            Repeater {
                model: button.rows
                Item {
                    id: row
                    required property var modelData
                    width: content.width
                    implicitHeight: Math.max(label.y + label.implicitHeight, value.y + value.height)
                    // The label and the value's first line share their baseline.
                    PlainLabel {
                        id: label
                        y: Math.max(0, value.baselineOffset - baselineOffset)
                        width: 54
                        text: row.modelData.label
                        color: Theme.secondary
                        font.pixelSize: Theme.caption
                        elide: Text.ElideRight
                    }
                    TextEdit {
                        id: value
                        x: label.width + Theme.spacingRegular
                        y: Math.max(0, label.baselineOffset - baselineOffset)
                        width: Math.max(0, row.width - x)
                        height: Math.min(implicitHeight, 2 * (font.pixelSize + 4))
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.WrapAnywhere
                        text: row.modelData.value
                        color: Theme.primary
                        font.family: "monospace"
                        font.pixelSize: Theme.caption
                        clip: true
                        Accessible.name: row.modelData.label
                    }
                }
            }
        }
    }
}
