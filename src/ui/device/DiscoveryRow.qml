import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit

// One found device: Bluetooth symbol, name (middle-elided), kind badge, signal label and symbol,
// with the signal tooltip; a click emits `picked`. A divider follows unless it is the last row.
Column {
    id: entry
    required property string deviceId
    required property string name
    required property string badge
    required property string signalText
    required property string signalSymbol
    required property color signalColor
    required property string signalHelp
    required property bool divider
    signal picked(string deviceId)

    Basic.AbstractButton {
        id: button
        objectName: "deviceRow"
        width: entry.width
        implicitHeight: 36
        hoverEnabled: true
        onClicked: entry.picked(entry.deviceId)
        background: Rectangle {
            color: button.hovered ? Theme.alpha(Theme.primary, 0.05) : "transparent"
            radius: Theme.radiusMedium
        }
        Basic.ToolTip.visible: hovered
        Basic.ToolTip.text: entry.signalHelp
        Basic.ToolTip.delay: 600

        RowLayout {
            id: row
            x: 10
            width: button.width - 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.spacingMedium
            Symbol { name: "bluetooth"; size: 16; tint: Theme.secondary }
            PlainLabel {
                objectName: "deviceName"
                // Its full width when there is room; elided in the middle when there is not.
                Layout.preferredWidth: Math.max(0, Math.min(Math.ceil(implicitWidth) + 1, row.width - 16 - badge.width
                                                            - signal.implicitWidth - 12 - 5 * row.spacing))
                text: entry.name
                font.pixelSize: Theme.subheadline
                elide: Text.ElideMiddle
            }
            Rectangle {
                id: badge
                visible: entry.badge.length > 0
                implicitWidth: badgeText.implicitWidth + 14
                implicitHeight: badgeText.implicitHeight + 6
                radius: Theme.radiusMedium
                color: Theme.alpha(Theme.primary, 0.06)
                PlainLabel {
                    id: badgeText
                    anchors.centerIn: parent
                    text: entry.badge
                    color: Theme.secondary
                    font.pixelSize: Theme.caption2
                    font.weight: Font.Medium
                }
            }
            Item { Layout.fillWidth: true }
            PlainLabel {
                id: signal
                text: entry.signalText
                color: Theme.secondary
                font.pixelSize: Theme.caption
            }
            Symbol { name: entry.signalSymbol; size: 12; tint: entry.signalColor }
        }
    }
    Rectangle {
        visible: entry.divider
        width: entry.width
        height: 1
        color: Theme.separator
    }
}
