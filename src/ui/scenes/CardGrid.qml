import QtQuick
import Kh.Scenes

// The manager's cards in adaptive columns at least 272 wide, 14 apart. Each card is as tall as its
// content; a row is as tall as its tallest card, the cards at its top. A list with one place per
// card (so the sheet hands it the cards as they are): the first card of each row lays out the row,
// and only the rows in view (and a screen above and below) are made.
ListView {
    id: grid
    property var manager: null
    readonly property int columns: Math.max(1, Math.floor((width + 14) / (272 + 14)))
    readonly property real cardWidth: width / columns - 14

    // The cards of the row that starts with card `first`.
    function cardsOfRow(first: int): var {
        const cards = grid.model ?? []
        return cards.slice(first, first + grid.columns)
    }

    cacheBuffer: height
    delegate: CardCell {}
}
