import QtQuick
import Kh.Kit
import Kh.Scenes

// The manager's cards in adaptive columns at least 272 wide, 14 apart. Each card is as tall as its
// content; a row is as tall as its tallest card, the cards at its top. A list with one place per
// card (so the sheet hands it the keyed cards as they are): the first card of each row lays out the
// row, and only the rows in view (and a screen above and below) are made.
ListView {
    id: grid
    required property KeyedCardModel cards
    property SceneManagerModel manager: null
    readonly property int columns: Math.max(1, Math.floor((width + 14) / (272 + 14)))
    readonly property real cardWidth: width / columns - 14

    model: grid.cards
    cacheBuffer: height
    delegate: CardCell {}
}
