import QtQuick
import Kh.Kit

// A small indeterminate spinner: eight dots turning.
Item {
    id: spinner
    property color color: Theme.secondary
    property real size: 14
    readonly property var dots: {
        const dot = size * 0.2
        const list = []
        for (let i = 0; i < 8; ++i)
            list.push({
                size: dot,
                color: color,
                opacity: 0.25 + 0.75 * i / 7,
                x: size / 2 - dot / 2 + Math.cos(i * Math.PI / 4) * (size / 2 - dot / 2),
                y: size / 2 - dot / 2 + Math.sin(i * Math.PI / 4) * (size / 2 - dot / 2)
            })
        return list
    }
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Item {
        anchors.fill: parent
        Repeater {
            model: spinner.dots
            Rectangle {
                required property var modelData
                x: modelData.x
                y: modelData.y
                width: modelData.size
                height: modelData.size
                radius: modelData.size / 2
                color: modelData.color
                opacity: modelData.opacity
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
}
