import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// A push button of the scene sheets: bordered, or filled with the accent colour when prominent;
// red text for a destructive action.
Basic.AbstractButton {
    id: button
    property bool prominent: false
    property bool destructive: false
    property bool small: false
    property string symbol

    leftPadding: small ? 8 : 12
    rightPadding: small ? 8 : 12
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: small ? 24 : 28
    opacity: enabled ? 1 : 0.45
    background: Rectangle {
        radius: 6
        color: button.prominent ? Theme.accent : (button.down ? Theme.alpha(Theme.primary, 0.12) : Theme.bar)
        border.width: button.prominent ? 0 : 1
        border.color: Theme.separator
    }
    contentItem: Row {
        spacing: 4
        Symbol {
            visible: button.symbol.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: button.symbol
            size: 12
            tint: button.prominent ? Theme.onAccent : Theme.primary
        }
        PlainLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font.pixelSize: button.small ? Theme.caption : Theme.body
            color: button.prominent ? Theme.onAccent : (button.destructive ? Theme.red : Theme.primary)
        }
    }
}
