import QtQuick
import QtQuick.Layouts
import Kh.Kit

// Equal segments on the primary colour at 8 %; the selected one (value equal to `current`) is
// white on the accent colour. No segment is selected when `current` matches none. A tap emits
// `picked` with the segment's value, also for the selected one. From the keyboard each segment is
// a Tab stop with its focus ring: Space or Return picks it, Left and Right pick the neighbouring
// segment and take the focus there.
Rectangle {
    id: control
    property var model: []
    property var current
    signal picked(var value)

    implicitHeight: 32
    radius: Theme.radiusLarge
    color: Theme.alpha(Theme.primary, 0.08)
    opacity: enabled ? 1 : 0.45

    // Picks the segment `delta` places from segment `from`, the focus with it.
    function step(from, delta) {
        const to = Math.max(0, Math.min(segments.count - 1, from + delta))
        const item = segments.itemAt(to)
        if (to === from || !item) return
        item.forceActiveFocus(Qt.TabFocusReason)
        control.picked(control.model[to].value)
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 2
        spacing: 0
        Repeater {
            id: segments
            model: control.model
            onItemAdded: function (index, item) {
                item.chosen.connect(() => control.picked(item.modelData.value))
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
                Keys.onSpacePressed: segment.chosen()
                Keys.onReturnPressed: segment.chosen()
                Keys.onEnterPressed: segment.chosen()
                Keys.onLeftPressed: segment.stepped(-1)
                Keys.onRightPressed: segment.stepped(1)
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                radius: 5
                color: selected ? Theme.accent : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title
                Accessible.checked: selected
                Accessible.onPressAction: segment.chosen()
                PlainLabel {
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    anchors.rightMargin: 4
                    text: segment.modelData.title
                    font.pixelSize: Theme.caption
                    font.weight: Font.Medium
                    color: segment.selected ? Theme.onAccent : Theme.primary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: segment.chosen()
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
