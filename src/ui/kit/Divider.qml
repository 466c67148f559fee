import QtQuick
import Kh.Kit
import QtQuick.Layouts

// A hairline across its row in the separator colour at `strength` opacity, with `padding` of
// empty space above and below it.
Item {
    id: divider
    property real strength: 0.5
    property real padding: 0
    Layout.fillWidth: true
    Layout.preferredHeight: implicitHeight
    implicitHeight: 1 + 2 * padding
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: divider.width
        height: 1
        color: Theme.alpha(Theme.separator, divider.strength)
    }
}
