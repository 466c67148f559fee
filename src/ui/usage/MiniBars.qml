import QtQuick
import Kh.Usage

// The 30-day trend: thin bars placed by the card's view model for this size.
Item {
    id: chart
    required property LocalUsageCardModel card
    Accessible.ignored: true

    Repeater {
        // trendValues: re-placed whenever the figures change
        model: chart.width > 0 && chart.card.trendValues.length > 0 ? chart.card.trendBars(chart.width, chart.height) : []
        Rectangle {
            required property var modelData
            x: modelData.x
            y: modelData.y
            width: modelData.width
            height: modelData.height
            radius: modelData.radius
            color: modelData.color
        }
    }
}
