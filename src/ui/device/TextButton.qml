import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// A small text button of the device views: `prominent` fills it with the accent colour, otherwise
// it is bordered on the panel colour; `textColor` overrides the label's colour.
Basic.AbstractButton {
    id: button
    property string label
    property bool prominent: false
    property color textColor: prominent ? Theme.onAccent : Theme.primary
    property int pixelSize: Theme.caption
    property real minimumWidth: 0
    property string help

    implicitWidth: Math.max(minimumWidth, contentItem.implicitWidth + 16)
    implicitHeight: contentItem.implicitHeight + 10
    hoverEnabled: true
    opacity: enabled ? 1 : 0.45
    background: Rectangle {
        radius: 6
        color: button.prominent ? Theme.accent : Theme.alpha(Theme.primary, button.down ? 0.14 : 0.07)
        border.width: button.prominent ? 0 : 1
        border.color: Theme.alpha(Theme.primary, 0.14)
    }
    contentItem: PlainLabel {
        text: button.label
        color: button.textColor
        font.pixelSize: button.pixelSize
        font.weight: Font.Medium
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    Basic.ToolTip.visible: hovered && help.length > 0
    Basic.ToolTip.text: help
    Basic.ToolTip.delay: 600
}
