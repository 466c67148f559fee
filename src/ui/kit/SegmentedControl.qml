import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A row of equal segments; the selected one sits on a raised pill. `model` is a list of
// {title, value}; a click sets `current` to the segment's value and emits `picked`. From the
// keyboard each segment is a Tab stop with its focus ring: Space or Return picks it, Left and
// Right pick the neighbouring segment and take the focus there.
Rectangle {
    id: control
    property var model: []
    property var current
    // What is chosen (the setting's title): the segments are a radio group of that name to screen
    // readers, which say it on entering the group.
    property string groupName
    signal picked(var value)

    implicitHeight: 32
    radius: Theme.radiusLarge
    Accessible.role: Accessible.Grouping
    Accessible.name: control.groupName
    color: Theme.alpha(Theme.primary, 0.07)

    // Picks the segment `delta` places from segment `from`, the focus with it.
    function step(from, delta) {
        const to = Math.max(0, Math.min(segments.count - 1, from + delta))
        const item = segments.itemAt(to)
        if (to === from || !item) return
        item.forceActiveFocus(Qt.TabFocusReason)
        control.current = control.model[to].value
        control.picked(control.model[to].value)
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 2
        spacing: Theme.spacingTiny
        Repeater {
            id: segments
            model: control.model
            onItemAdded: function (index, item) {
                item.chosen.connect(() => {
                    control.current = item.modelData.value
                    control.picked(item.modelData.value)
                })
                item.stepped.connect(delta => control.step(index, delta))
            }
            delegate: Rectangle {
                id: segment
                required property var modelData
                required property int index
                readonly property bool selected: modelData.value === control.current
                signal chosen()
                signal stepped(int delta)
                activeFocusOnTab: true
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.title
                Accessible.checkable: true
                Accessible.checked: selected
                Accessible.onPressAction: segment.chosen()
                Keys.onSpacePressed: segment.chosen()
                Keys.onReturnPressed: segment.chosen()
                Keys.onEnterPressed: segment.chosen()
                Keys.onLeftPressed: segment.stepped(-1)
                Keys.onRightPressed: segment.stepped(1)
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
                // Only the keyboard gives a segment the focus (a click does not).
                FocusRing {
                    shown: segment.activeFocus
                    radius: segment.radius
                }
            }
        }
    }
}
