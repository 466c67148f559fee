import QtQuick
import QtQuick.Layouts
import Kh.Kit

// The "语音操作" panel: how the device's A key starts and stops a recording (fixed text).
ColumnLayout {
    id: section
    property var texts: ({})
    spacing: Theme.spacingLarge

    RowLayout {
        spacing: Theme.spacingSmall
        Symbol { name: "waveform.circle"; size: 14; tint: Theme.primary }
        PlainLabel { text: section.texts.clickTitle; font.pixelSize: Theme.body; font.weight: Font.DemiBold }
    }
    PlainLabel {
        Layout.fillWidth: true
        Layout.topMargin: -6
        text: section.texts.clickText
        color: Theme.secondary
        font.pixelSize: Theme.caption
        wrapMode: Text.Wrap
    }
    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
    RowLayout {
        spacing: Theme.spacingSmall
        Symbol { name: "hand.tap"; size: 14; tint: Theme.primary }
        PlainLabel { text: section.texts.holdTitle; font.pixelSize: Theme.body; font.weight: Font.DemiBold }
    }
    PlainLabel {
        Layout.fillWidth: true
        Layout.topMargin: -6
        text: section.texts.holdText
        color: Theme.secondary
        font.pixelSize: Theme.caption
        wrapMode: Text.Wrap
    }
}
