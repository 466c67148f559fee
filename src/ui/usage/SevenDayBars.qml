import QtQuick
import QtQuick.Layouts
import Kh.Kit

// One 28-high column per day (oldest first): the track, the bar of the day's peak and its weekday
// letter; `columns` comes from the card's view model.
RowLayout {
    id: chart
    property var columns: []
    spacing: Theme.spacingSmall

    Repeater {
        model: chart.columns
        Item {
            id: column
            required property var modelData
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            Rectangle {
                anchors.fill: parent
                radius: 2
                color: Theme.alpha(Theme.primary, 0.06)
            }
            Rectangle {
                visible: column.modelData.hasBar
                anchors.bottom: parent.bottom
                width: parent.width
                height: column.modelData.barHeight
                radius: 2
                color: column.modelData.color
            }
            PlainLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 7
                text: column.modelData.letter
                color: column.modelData.letterColor
                font.pixelSize: Theme.caption2
            }
        }
    }
}
