import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kh.Kit

// A modal confirmation over the window (the kit's sheet): title, optional message, a destructive
// button and a cancel button. `accepted` or `rejected` runs once; any other dismissal counts as
// cancel.
Sheet {
    id: dialog
    property string confirmText
    property string cancelText
    property bool confirmEnabled: true
    signal accepted()
    signal rejected()

    width: Math.min(340, parent ? parent.width - 32 : 340)
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    onClosed: if (!done) dialog.rejected()
    onOpened: done = false
    property bool done: false

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        Item { Layout.fillWidth: true }
        PushButton {
            objectName: "dialogCancel"
            size: "medium"
            text: dialog.cancelText
            onClicked: dialog.close()
        }
        PushButton {
            objectName: "dialogConfirm"
            size: "medium"
            text: dialog.confirmText
            enabled: dialog.confirmEnabled
            textColor: Theme.red
            onClicked: {
                dialog.done = true
                dialog.close()
                dialog.accepted()
            }
        }
    }
}
