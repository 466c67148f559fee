import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// A push button of the settings pages: bordered, or filled with the accent colour when
// `prominent`. Its title keeps its full width.
Basic.AbstractButton {
    id: button
    property bool prominent: false
    property real fontSize: Theme.subheadline

    implicitWidth: Math.max(56, contentItem.implicitWidth + 24)
    implicitHeight: 26
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: text

    contentItem: PlainLabel {
        text: button.text
        font.pixelSize: button.fontSize
        font.weight: button.prominent ? Font.DemiBold : Font.Normal
        color: button.prominent ? Theme.onAccent : Theme.primary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 6
        color: button.prominent ? Theme.accent
                                : (button.down ? Theme.alpha(Theme.primary, 0.12) : Theme.bar)
        border.width: button.prominent ? 0 : 1
        border.color: Theme.alpha(Theme.primary, 0.16)
    }
}
