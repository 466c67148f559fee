import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A hairline across the card at the given opacity of the separator colour.
Rectangle {
    property real strength: 0.5
    Layout.fillWidth: true
    Layout.preferredHeight: 1
    implicitHeight: 1
    color: Theme.alpha(Theme.separator, strength)
}
