import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A separator line between the rows of a panel, 8 above and below.
Item {
    Layout.fillWidth: true
    implicitHeight: 17
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        color: Theme.separator
    }
}
