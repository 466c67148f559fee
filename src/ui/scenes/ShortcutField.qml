import QtQuick
import Kh.Kit
import Kh.Scenes

// The shortcut capture field (145 × 26): a click arms it, the next key press is recorded.
Rectangle {
    id: field
    property string label
    property string armedText
    signal captured(int keyCode, double modifiers, string label)

    implicitWidth: 145
    implicitHeight: 26
    radius: Theme.radiusMedium
    color: Theme.bar
    border.width: 1
    border.color: area.activeFocus ? Theme.accent : Theme.separator

    ShortcutCaptureArea {
        id: area
        objectName: "shortcutCapture"
        anchors.fill: parent
        onCaptured: function (keyCode, modifiers, label) { field.captured(keyCode, modifiers, label) }
    }
    PlainLabel {
        objectName: "shortcutLabel"
        x: Math.max((parent.width - implicitWidth) / 2, 6)
        width: Math.min(implicitWidth, parent.width - 12)
        anchors.verticalCenter: parent.verticalCenter
        text: area.armed ? field.armedText : field.label
        font.pixelSize: 12
        elide: Text.ElideRight
    }
}
