import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Kh.Kit

// A modal sheet over its window: a title, an optional message and the controls given as its
// children (usually a row of buttons), shown while `shown` is true.
//
// What a keyboard or screen-reader user gets: on opening, the focus moves to the sheet's first
// control (or `initialFocus`), and the sheet is a dialog named with its title whose description is
// the message, with both texts on the tree, so that the screen reader says the title, the text and
// the focused button. Tab and Shift+Tab stay inside the sheet; Escape is Cancel (`cancelled()`,
// also for any other dismissal that no button answered). On closing, the focus goes back to the
// control that had it when the sheet opened.
Basic.Popup {
    id: sheet
    property string title
    property string message
    property string symbol
    property color symbolTint: Theme.orange
    // The view model's state: opens and closes the sheet.
    property bool shown: false
    // The control that takes the focus on opening; the first one in the Tab order when null.
    property Item initialFocus: null
    // Below the texts: the sheet's controls.
    default property alias content: controls.data
    // Escape, or a dismissal that no control answered while `shown` is still true.
    signal cancelled()

    // The item that had the focus when the sheet opened (given back on closing).
    property Item opener: null

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(320, parent ? parent.width - 40 : 320)
    modal: true
    dim: true
    T.Overlay.modal: Rectangle {
        color: Theme.alpha("black", 0.25)
    }
    padding: 16
    closePolicy: Basic.Popup.CloseOnEscape
    focus: true  // takes the keys while open, so that Escape reaches it

    function inside(item, ancestor) {
        let at = item
        while (at) {
            if (at === ancestor)
                return true
            at = at.parent
        }
        return false
    }
    function sync() {
        if (sheet.shown && !sheet.opened)
            sheet.open()
        else if (!sheet.shown && (sheet.opened || sheet.visible))
            sheet.close()
    }
    onShownChanged: sync()
    Component.onCompleted: sync()

    onAboutToShow: {
        const current = body.Window.activeFocusItem
        sheet.opener = current && !sheet.inside(current, body) ? current : null
    }
    onOpened: {
        const first = sheet.initialFocus ? sheet.initialFocus : body.nextItemInFocusChain(true)
        if (first && sheet.inside(first, body))
            first.forceActiveFocus(Qt.PopupFocusReason)
    }
    onClosed: {
        if (sheet.shown)
            sheet.cancelled()
        const back = sheet.opener
        sheet.opener = null
        if (back && back.visible && back.enabled)
            back.forceActiveFocus(Qt.PopupFocusReason)
    }

    background: Rectangle {
        radius: Theme.radiusXLarge
        color: Theme.bar
        border.width: 1
        border.color: Theme.separator
    }
    ColumnLayout {
        id: body
        width: sheet.availableWidth
        spacing: Theme.spacingRegular
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.title
        Accessible.description: sheet.message
        Symbol {
            visible: sheet.symbol.length > 0
            name: sheet.symbol
            tint: sheet.symbolTint
            size: 22
            Accessible.ignored: true
        }
        InfoLabel {
            objectName: "sheetTitle"
            Layout.fillWidth: true
            text: sheet.title
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        InfoLabel {
            objectName: "sheetMessage"
            visible: sheet.message.length > 0
            Layout.fillWidth: true
            text: sheet.message
            font.pixelSize: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            id: controls
            Layout.fillWidth: true
            spacing: Theme.spacingRegular
        }
    }
}
