import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// A thin vertical gauge of the context window, filled from the bottom; `percent` < 0 is unknown.
Item {
    id: bar
    property color barColor: Theme.secondary
    property int percent: -1
    property string help

    implicitWidth: 6
    Rectangle {
        anchors.fill: parent
        radius: 2
        color: Theme.alpha(Theme.secondary, 0.15)
    }
    Rectangle {
        visible: bar.percent > 0
        anchors.bottom: parent.bottom
        width: parent.width
        height: parent.height * Math.min(100, Math.max(0, bar.percent)) / 100
        radius: 2
        color: bar.barColor
    }
    Rectangle {
        anchors.fill: parent
        radius: 2
        color: "transparent"
        border.width: 0.75
        border.color: Theme.alpha(Theme.secondary, 0.5)
    }
    HoverHandler { id: hover }
    Basic.ToolTip.visible: hover.hovered
    Basic.ToolTip.text: help
}
