import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Kh.Kit

// A modal confirmation over the window: title, optional message, a destructive button and a
// cancel button. `accepted` or `rejected` runs once; any other dismissal counts as cancel.
Basic.Popup {
    id: dialog
    property string title
    property string message
    property string confirmText
    property string cancelText
    property bool confirmEnabled: true
    signal accepted()
    signal rejected()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(340, parent ? parent.width - 32 : 340)
    modal: true
    padding: 16
    closePolicy: Basic.Popup.CloseOnEscape | Basic.Popup.CloseOnPressOutside
    focus: true  // takes the keys while open, so that Escape reaches it
    onClosed: if (!done) dialog.rejected()
    onOpened: done = false
    property bool done: false

    background: Rectangle {
        radius: Theme.radiusXLarge
        color: Theme.bar
        border.width: 1
        border.color: Theme.separator
    }
    contentItem: ColumnLayout {
        spacing: Theme.spacingRegular
        PlainLabel {
            objectName: "dialogTitle"
            Layout.fillWidth: true
            text: dialog.title
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        PlainLabel {
            objectName: "dialogMessage"
            visible: dialog.message.length > 0
            Layout.fillWidth: true
            text: dialog.message
            color: Theme.secondary
            font.pixelSize: Theme.caption
            wrapMode: Text.Wrap
        }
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
}
