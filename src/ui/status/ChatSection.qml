import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Status

// The ChatGPT chats section: the header with the count and the rescan button, the explanation,
// then the chats in adaptive columns, or the hint that says why there are none.
ColumnLayout {
    id: section
    required property StatusTabModel viewModel
    readonly property ChatSectionModel chat: viewModel.chatSection
    spacing: Theme.spacingRegular

    SectionHeader {
        Layout.fillWidth: true
        symbol: "bubble.left"
        title: section.chat.title
        Basic.BusyIndicator {
            objectName: "chatScanning"
            visible: section.chat.scanning
            running: visible
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Chip { objectName: "chatCount"; text: section.chat.countText }
        IconButton {
            objectName: "chatRescan"
            symbol: "arrow.clockwise"
            symbolSize: 13
            help: section.chat.rescanHelp
            Accessible.name: section.chat.rescanHelp
            onClicked: section.chat.rescan()
        }
    }
    PlainLabel {
        Layout.fillWidth: true
        text: section.chat.explanation
        color: Theme.secondary
        font.pixelSize: Theme.caption
        wrapMode: Text.Wrap
        maximumLineCount: 4
    }
    Panel {
        objectName: "chatHint"
        visible: !section.chat.ready
        Layout.fillWidth: true
        fill: Theme.alpha(Theme.primary, 0.045)
        stroke: "transparent"
        implicitHeight: hintRow.implicitHeight + 2 * inset
        RowLayout {
            id: hintRow
            width: parent.width
            spacing: Theme.spacingMedium
            Symbol { name: section.chat.hintSymbol; size: 13 }
            PlainLabel {
                Layout.fillWidth: true
                text: section.chat.hint
                color: Theme.secondary
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
                maximumLineCount: 3
            }
        }
    }
    // Chats in columns at least 350 wide, 12 apart.
    Grid {
        id: grid
        objectName: "chatGrid"
        visible: section.chat.ready
        Layout.fillWidth: true
        readonly property int columnCount: Math.max(1, Math.floor((width + 12) / (350 + 12)))
        readonly property real cellWidth: (width - (columnCount - 1) * 12) / columnCount
        columns: columnCount
        columnSpacing: 12
        rowSpacing: 12
        verticalItemAlignment: Grid.AlignTop

        Repeater {
            model: section.chat.rows
            onItemAdded: function (index, item) {
                item.width = Qt.binding(() => grid.cellWidth)
                item.chat = section.chat
            }
            Rectangle {
                id: chatRow
                required property var modelData
                property ChatSectionModel chat
                objectName: "chatRow"
                implicitHeight: Math.max(68, rowContent.implicitHeight + 24)
                radius: Theme.radius
                color: chatRow.modelData.selected ? Theme.alpha(Theme.green, 0.08) : Theme.alpha(Theme.primary, 0.055)
                border.width: 1
                border.color: chatRow.modelData.selected ? Theme.alpha(Theme.green, 0.28) : Theme.alpha(Theme.primary, 0.12)

                RowLayout {
                    id: rowContent
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: Theme.spacingRegular
                    Dot {
                        size: 7
                        color: chatRow.modelData.selected ? Theme.green : Theme.alpha(Theme.secondary, 0.45)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 0
                        spacing: Theme.spacingXSmall
                        PlainLabel {
                            objectName: "chatTitle"
                            Layout.fillWidth: true
                            text: chatRow.modelData.title
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        PlainLabel {
                            Layout.fillWidth: true
                            text: chatRow.modelData.stateText
                            color: chatRow.modelData.selected ? Theme.green : Theme.secondary
                            font.pixelSize: Theme.caption
                            elide: Text.ElideRight
                        }
                    }
                    Basic.AbstractButton {
                        id: openButton
                        objectName: "chatOpen"
                        implicitWidth: contentItem.implicitWidth
                        implicitHeight: contentItem.implicitHeight + 4
                        onClicked: chatRow.chat.open(chatRow.modelData.id)
                        Accessible.name: chatRow.chat ? chatRow.chat.openText : ""
                        Accessible.description: chatRow.modelData.title
                        background: Item {}
                        contentItem: RowLayout {
                            spacing: 3
                            Symbol { name: "arrow.up.forward.app"; size: Theme.caption; tint: Theme.accent }
                            PlainLabel {
                                text: chatRow.chat ? chatRow.chat.openText : ""
                                color: Theme.accent
                                font.pixelSize: Theme.caption
                            }
                        }
                    }
                }
            }
        }
    }
}
