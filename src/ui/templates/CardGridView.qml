import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Window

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
    // Tab follows the cards' order on screen: the focus chain is the order in which the cards were
    // made, so a card made later (a new one at the front, or a card moved) would come last. After
    // any such change the cards are put back in their order, the focus kept where it was.
    function arrangeLater() { arranger.restart() }
    function arrangeTabOrder() {
        const cards = []
        for (let i = 0; i < grid.count; ++i) {
            const card = grid.itemAtIndex(i)
            if (card)
                cards.push(card)
        }
        const children = grid.contentItem.children
        let last = -1
        let ordered = true
        for (const card of cards) {
            let at = -1
            for (let c = 0; c < children.length; ++c) {
                if (children[c] === card) {
                    at = c
                    break
                }
            }
            if (at < last) {
                ordered = false
                break
            }
            last = at
        }
        if (ordered)
            return
        const focused = grid.Window.window ? grid.Window.window.activeFocusItem : null
        let keep = null
        for (let at = focused; at && !keep; at = at.parent) {
            if (at === grid.contentItem)
                keep = focused
        }
        for (const card of cards) {
            card.parent = null
            card.parent = grid.contentItem
        }
        if (keep)
            keep.forceActiveFocus(Qt.TabFocusReason)
    }
    Timer {
        id: arranger
        interval: 0
        onTriggered: grid.arrangeTabOrder()
    }
    onCountChanged: grid.arrangeLater()
    Connections {
        target: grid.model
        ignoreUnknownSignals: true
        function onRowsMoved() { grid.arrangeLater() }
        function onRowsInserted() { grid.arrangeLater() }
    }
    Basic.ScrollBar.vertical: Basic.ScrollBar {
        policy: Basic.ScrollBar.AlwaysOn
    }
}
