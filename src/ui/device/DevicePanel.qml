import QtQuick
import QtQuick.Layouts
import Kh.Kit

// One titled panel of the device tab: a header row (symbol in an 18 × 18 frame, headline title),
// then the content inside the panel frame (12 of inset, radius 10).
ColumnLayout {
    id: section
    property string symbol
    property string title
    default property alias content: panel.content
    property real contentHeight: 0
    spacing: Theme.spacingMedium

    SectionHeader {
        Layout.fillWidth: true
        symbol: section.symbol
        title: section.title
    }
    Panel {
        id: panel
        Layout.fillWidth: true
        Layout.preferredHeight: section.contentHeight + 2 * inset
        fill: Theme.alpha(Theme.primary, 0.06)
    }
}
