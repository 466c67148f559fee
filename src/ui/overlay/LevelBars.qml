pragma ComponentBehavior: Bound

import QtQuick

// The five-bar level meter; the heights come from the view model's meter.
Item {
    id: meter
    property var bars: [3, 3, 3, 3, 3]
    property real barWidth: 3
    property real barSpacing: 3
    property real maxHeight: 20
    property color barColor: "orange"
    width: 5 * barWidth + 4 * barSpacing
    height: maxHeight
    implicitWidth: width
    implicitHeight: height

    Repeater {
        model: 5
        Rectangle {
            required property int index
            width: meter.barWidth
            height: meter.bars[index]
            radius: width / 2
            antialiasing: true
            color: meter.barColor
            x: index * (meter.barWidth + meter.barSpacing)
            y: (meter.maxHeight - height) / 2
        }
    }
}
