import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A status line of the wizard pages: an 8 × 8 dot, green when `ok`, then the title (headline),
// which a screen reader hears when it changes (the outcome of typing the keys, a download).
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
    StatusText {
        Layout.fillWidth: true
        text: line.title
        font.pixelSize: Theme.headline
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
    }
}
