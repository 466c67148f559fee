import QtQuick
import QtQuick.Layouts
import Kh.Kit
import Kh.Status

// The ChatGPT chats section; on this system ChatGPT's desktop application never runs, so the
// body is the "not running" hint.
ColumnLayout {
    id: section
    required property StatusTabModel viewModel
    spacing: 10

    SectionHeader {
        Layout.fillWidth: true
        symbol: "bubble.left"
        title: section.viewModel.chatTitle
        Chip { text: section.viewModel.chatCountText }
        IconButton {
            symbol: "arrow.clockwise"
            symbolSize: 13
            help: section.viewModel.chatRescanHelp
        }
    }
    PlainLabel {
        Layout.fillWidth: true
        text: section.viewModel.chatExplanation
        color: Theme.secondary
        font.pixelSize: Theme.caption
        wrapMode: Text.Wrap
        maximumLineCount: 4
    }
    Panel {
        Layout.fillWidth: true
        fill: Theme.alpha(Theme.primary, 0.045)
        stroke: "transparent"
        implicitHeight: hintRow.implicitHeight + 2 * inset
        RowLayout {
            id: hintRow
            width: parent.width
            spacing: 8
            Symbol { name: section.viewModel.chatHintSymbol; size: 13 }
            PlainLabel {
                Layout.fillWidth: true
                text: section.viewModel.chatHint
                color: Theme.secondary
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
                maximumLineCount: 3
            }
        }
    }
}
