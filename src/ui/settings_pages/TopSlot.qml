import QtQuick
import QtQuick.Layouts

// Holds one item at the top of a row's cell (the row's items are centred otherwise): the cell is
// as tall as the row and as wide as the item.
Item {
    id: cell
    default property alias content: slot.data
    readonly property Item held: slot.children.length > 0 ? slot.children[0] : null
    Layout.fillHeight: true
    implicitWidth: held ? held.width : 0
    implicitHeight: held ? held.height + held.y : 0

    Item {
        id: slot
        width: cell.width
    }
}
