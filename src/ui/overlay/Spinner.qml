import QtQuick

// A small indeterminate spinner: eight dots turning.
Item {
    id: spinner
    property color color: "white"
    property real size: 14
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Item {
        id: dots
        anchors.fill: parent
        Repeater {
            model: 8
            Rectangle {
                required property int index
                width: spinner.size * 0.2
                height: width
                radius: width / 2
                color: spinner.color
                opacity: 0.25 + 0.75 * index / 7
                x: spinner.size / 2 - width / 2 + Math.cos(index * Math.PI / 4) * (spinner.size / 2 - width / 2)
                y: spinner.size / 2 - height / 2 + Math.sin(index * Math.PI / 4) * (spinner.size / 2 - height / 2)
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
