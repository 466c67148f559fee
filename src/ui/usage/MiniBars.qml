import QtQuick
import Kh.Usage

// The 30-day trend: thin bars placed by the card's view model for this size, said as each day's
// tokens.
Item {
    id: chart
    required property LocalUsageCardModel card
    Accessible.role: Accessible.Chart
    Accessible.name: chart.card.trendAccessibleText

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
