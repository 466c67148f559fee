import QtQuick
import Kh.Status

// Session cards in adaptive columns at least 350 wide, 12 apart, each card at the top of its cell.
Grid {
    id: grid
    required property StatusTabModel viewModel
    property alias cards: repeater.model
    readonly property int columnCount: Math.max(1, Math.floor((width + 12) / (350 + 12)))
    readonly property real cellWidth: (width - (columnCount - 1) * 12) / columnCount

    columns: columnCount
    columnSpacing: 12
    rowSpacing: 12
    verticalItemAlignment: Grid.AlignTop

    Repeater {
        id: repeater
        delegate: SessionCard {}
        onItemAdded: function (index, item) {
            item.width = Qt.binding(() => grid.cellWidth)
            item.viewModel = grid.viewModel
        }
    }
}
