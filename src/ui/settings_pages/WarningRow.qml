import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A warning: the orange triangle, the title in caption size and orange, and an optional detail
// below it in the smaller caption size; padded 8 on an orange fill at 10 %, corner radius 6.
Rectangle {
    id: warning
    property string title
    property string detail

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 16
    radius: Theme.radiusMedium
    color: Theme.alpha(Theme.orange, 0.1)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 8
        spacing: Theme.spacingSmall
        TopSlot {
            Symbol {
                name: "exclamationmark.triangle.fill"
                tint: Theme.orange
                size: 12
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingTiny
            InfoLabel {
                objectName: "warningTitle"
                Layout.fillWidth: true
                text: warning.title
                font.pixelSize: Theme.caption
                color: Theme.orange
                wrapMode: Text.Wrap
            }
            InfoLabel {
                objectName: "warningDetail"
                Layout.fillWidth: true
                visible: warning.detail.length > 0
                text: warning.detail
                font.pixelSize: Theme.caption2
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
        }
    }
}
