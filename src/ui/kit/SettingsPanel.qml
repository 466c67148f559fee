import QtQuick
import QtQuick.Layouts
import Kh.Kit

// The body of a settings section: its children stacked top to bottom (`spacing` apart, each given
// the full width unless it says otherwise), inset 14 left and right and 12 top and bottom, on a
// rounded fill of the primary colour at 4.5 % with a 1-pixel outline at 9 %. The panel takes the
// width its layout gives it and the height of its content.
Item {
    id: panel
    default property alias content: column.data
    property alias spacing: column.spacing

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth + 28
    implicitHeight: column.implicitHeight + 24

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusLarge
        color: Theme.alpha(Theme.primary, 0.045)
        border.width: 1
        border.color: Theme.alpha(Theme.primary, 0.09)
    }
    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 12
        spacing: Theme.spacingRegular
    }
}
