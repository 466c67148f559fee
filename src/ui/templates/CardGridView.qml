import QtQuick
import QtQuick.Controls.Basic as Basic

// A lazy grid of cards: as many columns as fit at least 280 wide, 12 apart in both directions,
// inset 18, with the vertical scroll bar shown. Cards are built only as they scroll into view.
GridView {
    id: grid
    property real cardHeight: 134
    readonly property int columnCount: Math.max(1, Math.floor((width - 24) / (280 + 12)))

    leftMargin: 18
    topMargin: 18
    bottomMargin: 6
    cellWidth: Math.floor((width - 24) / columnCount)
    cellHeight: cardHeight + 12
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    // Cards kept beyond the view are culled, and a culled card misses the layout of a new width.
    cacheBuffer: 0
    Basic.ScrollBar.vertical: Basic.ScrollBar {
        policy: Basic.ScrollBar.AlwaysOn
    }
}
