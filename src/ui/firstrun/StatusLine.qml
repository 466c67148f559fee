import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A status line of the wizard pages: an 8 × 8 dot, green when `ok`, then the title (headline).
RowLayout {
    id: line
    property bool ok
    property string title
    spacing: Theme.spacingMedium
    Rectangle {
        Layout.preferredWidth: 8
        Layout.preferredHeight: 8
        radius: Theme.radiusSmall
        color: line.ok ? Theme.green : Theme.secondary
    }
    PlainLabel {
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        text: line.title
        font.pixelSize: Theme.headline
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
    }
}
