import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A section's header row: symbol in an 18 × 18 frame, the title in the headline font, then
// whatever the section puts at the trailing end (as children).
RowLayout {
    id: header
    property string symbol
    property string title
    spacing: Theme.spacingSmall

    Item {
        Layout.preferredWidth: 18
        Layout.preferredHeight: 18
        Symbol {
            anchors.centerIn: parent
            name: header.symbol
            size: 13
        }
    }
    PlainLabel {
        text: header.title
        font.pixelSize: Theme.headline
        font.weight: Font.DemiBold
    }
    Item { Layout.fillWidth: true }
}
