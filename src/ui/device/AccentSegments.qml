import QtQuick
import QtQuick.Layouts
import Kh.Kit

// Equal segments on the primary colour at 8 %; the selected one (value equal to `current`) is
// white on the accent colour. No segment is selected when `current` matches none. A tap emits
// `picked` with the segment's value, also for the selected one.
Rectangle {
    id: control
    property var model: []
    property var current
    signal picked(var value)

    implicitHeight: 32
    radius: Theme.radiusLarge
    color: Theme.alpha(Theme.primary, 0.08)
    opacity: enabled ? 1 : 0.45

    RowLayout {
        anchors.fill: parent
        anchors.margins: 2
        spacing: 0
        Repeater {
            model: control.model
            onItemAdded: function (index, item) {
                item.chosen.connect(() => control.picked(item.modelData.value))
            }
            delegate: Rectangle {
                id: segment
                required property var modelData
                readonly property bool selected: modelData.value === control.current
                signal chosen()
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                radius: 5
                color: selected ? Theme.accent : "transparent"
                Accessible.role: Accessible.Button
                Accessible.checked: selected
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
            }
        }
    }
}
