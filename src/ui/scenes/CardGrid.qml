import QtQuick
import Kh.Scenes

// The manager's cards in adaptive columns at least 272 wide; only the cards in view (and a screen
// above and below) are made.
GridView {
    id: grid
    property var manager: null
    readonly property int columns: Math.max(1, Math.floor((width + 14) / (272 + 14)))

    cellWidth: width / columns
    cellHeight: 340
    cacheBuffer: height
    delegate: CardCell {}
}
