import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// The field every secret is typed in (a key, a password): masked on screen, and shown to screen
// readers as a password text named `label` with nothing of its text (accessibility.h: not its
// characters, not its length, no change events). `label` is what the field is for ("Access Key");
// the placeholder names it when `label` is empty. Tab and Shift+Tab move on, Return ends the edit.
Basic.TextField {
    id: field
    property string label
    // Marks the field for the kit's accessible interface; never turn it off.
    readonly property bool khSecretField: true

    implicitHeight: 26
    font.pixelSize: Theme.body
    color: Theme.primary
    placeholderTextColor: Theme.tertiary
    echoMode: TextInput.Password
    selectByMouse: true
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    Accessible.name: label.length > 0 ? label : placeholderText
    background: FieldFrame {
        focused: field.activeFocus
    }
}
