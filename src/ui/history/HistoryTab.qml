import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.History

// The history tab: the header with the clear button, then one panel per day (header and record
// rows, built lazily as they scroll into view), or the empty state. Rules live in `viewModel`.
Item {
    id: page
    required property HistoryTabModel viewModel
    property bool confirmingClear: false

    Component.onCompleted: if (visible) page.viewModel.shown()
    onVisibleChanged: if (visible) page.viewModel.shown()

    Panel {
        objectName: "card:empty"
        visible: !page.viewModel.hasRecords
        x: 8
        y: 12
        width: page.width - 16
        implicitHeight: empty.implicitHeight + 2 * inset
        fill: Theme.alpha(Theme.primary, 0.06)
        ColumnLayout {
            id: empty
            width: parent.width
            spacing: Theme.spacingMedium
            Item { Layout.preferredHeight: 40 }
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 32
                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "clock.arrow.circlepath"
                    tint: Theme.alpha(Theme.primary, 0.25)
                    size: 32
                }
            }
            InfoLabel {
                objectName: "emptyText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: page.viewModel.emptyText
                color: Theme.secondary
                font.pixelSize: Theme.subheadline
            }
            Item { Layout.preferredHeight: 40 }
        }
    }

    RowLayout {
        id: titleRow
        visible: page.viewModel.hasRecords
        x: 16
        y: 12
        width: page.width - 32
        spacing: Theme.spacingMedium
        Item {
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            Symbol { anchors.centerIn: parent; name: "clock.arrow.circlepath"; size: 13 }
        }
        InfoLabel {
            text: page.viewModel.title
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
        }
        Item { Layout.fillWidth: true }
        IconButton {
            objectName: "clearHistory"
            implicitWidth: 22
            implicitHeight: 22
            symbol: "trash"
            symbolSize: 12
            tint: hovered ? Theme.red : Theme.alpha(Theme.secondary, 0.55)
            help: page.viewModel.clearHelp
            onClicked: page.confirmingClear = true
        }
    }

    ListView {
        id: list
        objectName: "historyList"
        visible: page.viewModel.hasRecords
        anchors.fill: parent
        anchors.topMargin: titleRow.y + titleRow.height + 12
        bottomMargin: 12
        clip: true
        model: page.viewModel.rows
        reuseItems: true
        Basic.ScrollBar.vertical: Basic.ScrollBar { policy: Basic.ScrollBar.AsNeeded }
        delegate: HistoryEntry {}
    }

    // The clear confirmation: a sheet over the dimmed tab; a click beside it dismisses it.
    Rectangle {
        id: confirm
        objectName: "confirmClear"
        anchors.fill: parent
        visible: page.confirmingClear
        color: Theme.alpha(Theme.shadow, 0.35)
        MouseArea {
            anchors.fill: parent
            onClicked: page.confirmingClear = false
        }
        Panel {
            objectName: "card:confirm"
            anchors.centerIn: parent
            width: Math.min(page.width - 40, 320)
            implicitHeight: sheet.implicitHeight + 2 * inset
            fill: Theme.bar
            inset: 16
            MouseArea { anchors.fill: parent }
            ColumnLayout {
                id: sheet
                width: parent.width
                spacing: Theme.spacingRegular
                PlainLabel {
                    Layout.fillWidth: true
                    text: page.viewModel.confirmTitle
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: page.viewModel.confirmMessage
                    color: Theme.secondary
                    font.pixelSize: Theme.subheadline
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingMedium
                    Item { Layout.fillWidth: true }
                    Basic.Button {
                        objectName: "cancelClear"
                        text: page.viewModel.cancelText
                        onClicked: page.confirmingClear = false
                    }
                    Basic.Button {
                        objectName: "confirmClearButton"
                        text: page.viewModel.clearText
                        palette.buttonText: Theme.red
                        onClicked: {
                            page.viewModel.clearHistory()
                            page.confirmingClear = false
                        }
                    }
                }
            }
        }
    }
}
