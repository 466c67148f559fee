import QtQuick
import QtQuick.Controls.Basic as Basic

// A lazy grid of cards: as many columns as fit at least 280 wide, 12 apart in both directions,
// inset 18, with the vertical scroll bar shown. Cards are built only as they scroll into view,
// and one row beyond it, so that Tab reaches the next row's card; a card that takes the keyboard
// focus becomes the current one and is scrolled into view (`reveal`).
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
    // The row after the last one in view is built (and culled) ahead: cards lay out by anchors, so
    // a culled card still follows a new width.
    cacheBuffer: cellHeight
    // The card that has the keyboard focus is the current one: when the cards move, the view
    // gives the focus back to its current card, which is then the one that moved with the focus.
    function reveal(index) {
        grid.currentIndex = index
        grid.positionViewAtIndex(index, GridView.Contain)
    }
    Basic.ScrollBar.vertical: Basic.ScrollBar {
        policy: Basic.ScrollBar.AlwaysOn
    }
}
