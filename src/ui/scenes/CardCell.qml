import QtQuick
import Kh.Scenes

// One cell of the manager's lazy grid: the card, 14 apart from its neighbours.
Item {
    id: cell
    required property var modelData
    readonly property var grid: GridView.view

    width: grid ? grid.cellWidth : 0
    height: grid ? grid.cellHeight : 0
    SceneModeCard {
        modelData: cell.modelData
        manager: cell.grid ? cell.grid.manager : null
        width: parent.width - 14
        height: parent.height - 14
    }
}
