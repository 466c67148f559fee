import QtQuick
import Kh.Kit

// The rounded frame of a text field (its background): the bar colour, a thin border in the accent
// colour while `focused`.
Rectangle {
    property bool focused: false
    radius: Theme.radiusMedium
    color: Theme.bar
    border.width: 1
    border.color: focused ? Theme.accent : Theme.alpha(Theme.primary, 0.18)
}
