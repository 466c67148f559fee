import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit

// A day panel's header: the day label, the number of records and the chevron; the whole line
// toggles the panel.
Basic.AbstractButton {
    id: header
    property string label
    property string countText
    property string chevron
    property string help

    implicitHeight: 26
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: header.label + " " + header.countText
    Accessible.description: header.help
    background: Item {}
    contentItem: RowLayout {
        spacing: Theme.spacingSmall
        Item { Layout.preferredWidth: 0 }
        PlainLabel {
            objectName: "dayLabel"
            text: header.label
            color: Theme.secondary
            font.pixelSize: Theme.caption
            font.weight: Font.Medium
        }
        Item { Layout.fillWidth: true }
        PlainLabel {
            objectName: "dayCount"
            text: header.countText
            color: Theme.tertiary
            font.pixelSize: Theme.caption2
        }
        Item {
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            Symbol {
                anchors.centerIn: parent
                name: header.chevron
                tint: Theme.alpha(Theme.secondary, 0.75)
                size: 10
            }
        }
    }
    leftPadding: 4
    topPadding: 2
    bottomPadding: 2
    Basic.ToolTip.visible: hovered
    Basic.ToolTip.text: help
    Basic.ToolTip.delay: 600
}
