import QtQuick
import Kh.Scenes

// One card's place in the manager's grid. The first card of a row lays out the whole row, as tall
// as its tallest card, with 14 below it; the other cards of the row take no room of their own.
Item {
    id: cell
    required property int index
    readonly property var grid: ListView.view
    readonly property bool leadsRow: grid !== null && index % grid.columns === 0

    width: grid ? grid.width : 0
    height: leadsRow ? row.height + 14 : 0
    Row {
        id: row
        spacing: 14
        SceneCardRow {
            id: rowCards
            source: cell.grid ? cell.grid.cards : null
            first: cell.index
            size: cell.leadsRow ? cell.grid.columns : 0
        }
        Repeater {
            model: rowCards.cards
            delegate: SceneModeCard {}
            onItemAdded: function (index, item) {
                item.width = Qt.binding(function () { return cell.grid.cardWidth })
                item.manager = cell.grid.manager
            }
        }
    }
}
