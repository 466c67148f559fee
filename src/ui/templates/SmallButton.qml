import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// A small push button: its text (or a symbol) on a light rounded fill. `destructive` draws the
// text in red; `prominent` fills it with the accent colour (the sheet's default action).
Basic.AbstractButton {
    id: button
    property string symbol
    property bool destructive: false
    property bool prominent: false
    property string help
    readonly property color ink: !enabled ? Theme.alpha(Theme.primary, 0.3)
                                          : prominent ? Theme.onAccent
                                                      : destructive ? Theme.red : Theme.primary

    implicitWidth: Math.max(22, row.implicitWidth + 16)
    implicitHeight: 22
    hoverEnabled: true

    contentItem: Item {}
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.symbol.length > 0
            name: button.symbol
            tint: button.ink
            size: 11
        }
        PlainLabel {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.text.length > 0
            text: button.text
            color: button.ink
            font.pixelSize: Theme.caption
        }
    }
    background: Rectangle {
        radius: 5
        color: button.prominent ? (button.enabled ? Theme.accent : Theme.alpha(Theme.accent, 0.4))
                                : Theme.alpha(Theme.primary, button.down ? 0.14 : 0.07)
        border.width: button.prominent ? 0 : 1
        border.color: Theme.alpha(Theme.primary, 0.12)
    }
    Basic.ToolTip.visible: hovered && help.length > 0
    Basic.ToolTip.text: help
    Basic.ToolTip.delay: 600
}
