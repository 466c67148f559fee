import QtQuick
import QtQuick.Layouts
import Kh.Kit

// One section of a settings page: a header (symbol in an 18 × 18 frame, 6 apart from the title in
// 15-pixel semibold) and, 7 below it, the section's children inside a `SettingsPanel`. `spacing`
// is the distance between the children; `anchorName` lets a page find the section to scroll to.
ColumnLayout {
    id: section
    property string symbol
    property string title
    property string anchorName
    default property alias content: body.content
    property alias contentSpacing: body.spacing

    Layout.fillWidth: true
    spacing: 7

    RowLayout {
        spacing: Theme.spacingSmall
        Item {
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            Symbol {
                anchors.centerIn: parent
                name: section.symbol
                size: 12
                tint: Theme.secondary
            }
        }
        PlainLabel {
            text: section.title
            font.pixelSize: 15
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }
    SettingsPanel {
        id: body
    }
}
