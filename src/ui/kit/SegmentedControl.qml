import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A row of equal segments; the selected one sits on a raised pill. `model` is a list of
// {title, value}; a click sets `current` to the segment's value and emits `picked`.
Rectangle {
    id: control
    property var model: []
    property var current
    signal picked(var value)

    implicitHeight: 32
    radius: Theme.radiusLarge
    color: Theme.alpha(Theme.primary, 0.07)

    RowLayout {
        anchors.fill: parent
        anchors.margins: 2
        spacing: Theme.spacingTiny
        Repeater {
            model: control.model
            onItemAdded: function (index, item) {
                item.chosen.connect(() => {
                    control.current = item.modelData.value
                    control.picked(item.modelData.value)
                })
            }
            delegate: Rectangle {
                id: segment
                required property var modelData
                readonly property bool selected: modelData.value === control.current
                signal chosen()
                Layout.fillWidth: true
                Layout.fillHeight: true
                radius: Theme.radiusMedium
                color: selected ? Theme.bar : "transparent"
                border.width: selected ? 1 : 0
                border.color: Theme.separator
                PlainLabel {
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    anchors.rightMargin: 4
                    text: segment.modelData.title
                    font.weight: segment.selected ? Font.DemiBold : Font.Normal
                    color: segment.selected ? Theme.primary : Theme.secondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        segment.chosen()
                    }
                }
            }
        }
    }
}
