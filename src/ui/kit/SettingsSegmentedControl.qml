import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A choice among a few values: equal segments side by side with no gaps, `controlWidth` wide in
// all (centred in its layout cell). `options` is a list of {value, label} with unique values; the
// segment whose value equals `selection` shows white text on the accent colour. A click emits
// `picked` with the segment's value (again for the selected one) and the owner writes it back to
// what `selection` is bound to; the control keeps no choice of its own. From the keyboard each
// segment is a Tab stop with its focus ring: Space or Return picks it, Left and Right pick the
// neighbouring segment and take the focus there.
Rectangle {
    id: control
    property var options: []
    property var selection
    property real controlWidth: 228
    // What is chosen (the setting's title): the segments are a radio group of that name to screen
    // readers, which say it on entering the group.
    property string groupName
    signal picked(var value)

    implicitWidth: controlWidth
    implicitHeight: 28
    Layout.preferredWidth: controlWidth
    Layout.minimumWidth: controlWidth
    Layout.maximumWidth: controlWidth
    radius: Theme.radiusLarge
    Accessible.role: Accessible.Grouping
    Accessible.name: control.groupName
    color: Theme.alpha(Theme.primary, 0.08)

    // Picks the segment `delta` places from segment `from`, the focus with it.
    function step(from, delta) {
        const to = Math.max(0, Math.min(segments.count - 1, from + delta))
        const item = segments.itemAt(to)
        if (to === from || !item) return
        item.forceActiveFocus(Qt.TabFocusReason)
        control.picked(control.options[to].value)
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 2
        spacing: 0
        Repeater {
            id: segments
            model: control.options
            onItemAdded: function (index, item) {
                item.chosen.connect(() => control.picked(item.modelData.value))
                item.stepped.connect(delta => control.step(index, delta))
            }
            delegate: Rectangle {
                id: segment
                required property var modelData
                required property int index
                readonly property bool selected: modelData.value === control.selection
                signal chosen()
                signal stepped(int delta)
                activeFocusOnTab: true
                Keys.onSpacePressed: segment.chosen()
                Keys.onReturnPressed: segment.chosen()
                Keys.onEnterPressed: segment.chosen()
                Keys.onLeftPressed: segment.stepped(-1)
                Keys.onRightPressed: segment.stepped(1)
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                Layout.minimumHeight: 24
                radius: 5
                color: selected ? Theme.accent : "transparent"
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checkable: true
                Accessible.checked: selected
                Accessible.onPressAction: segment.chosen()

                PlainLabel {
                    anchors.fill: parent
                    anchors.leftMargin: 3
                    anchors.rightMargin: 3
                    text: segment.modelData.label
                    font.pixelSize: Theme.subheadline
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
