import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// A text field with a rounded border and a placeholder. A secret is typed in the kit's PasswordField.
Basic.TextField {
    id: field

    implicitHeight: 26
    font.pixelSize: Theme.body
    color: Theme.primary
    placeholderTextColor: Theme.tertiary
    selectByMouse: true
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    Accessible.name: placeholderText
    background: FieldFrame {
        focused: field.activeFocus
    }
}
