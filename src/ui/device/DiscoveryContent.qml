import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Device

// The discovery list: header with the scan button (and, with the pick action, a close button),
// then the found devices or the empty-state panel. It scans while it is on screen.
Item {
    id: content
    required property DiscoveryModel viewModel

    implicitWidth: viewModel.contentWidth > 0 ? viewModel.contentWidth : column.implicitWidth + 32
    implicitHeight: column.implicitHeight + 32
    width: viewModel.contentWidth > 0 ? viewModel.contentWidth : implicitWidth

    Component.onCompleted: viewModel.appear()
    Component.onDestruction: viewModel.disappear()

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: content.width - 32
        spacing: Theme.spacingRegular

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingRegular
            PlainLabel {
                text: content.viewModel.title
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            Basic.AbstractButton {
                id: scanButton
                objectName: "scanButton"
                enabled: content.viewModel.scanEnabled
                opacity: enabled ? 1 : 0.45
                implicitWidth: contentItem.implicitWidth + 16
                implicitHeight: contentItem.implicitHeight + 10
                text: content.viewModel.scanButtonText
                onClicked: content.viewModel.toggleScan()
                background: Rectangle {
                    radius: Theme.radiusLarge
                    color: content.viewModel.scanning ? Theme.alpha(Theme.primary, 0.06) : Theme.accent
                }
                contentItem: PlainLabel {
                    text: scanButton.text
                    color: content.viewModel.scanning ? Theme.secondary : Theme.onAccent
                    font.pixelSize: Theme.caption
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
            IconButton {
                objectName: "closeButton"
                visible: content.viewModel.showsPickAction
                implicitWidth: 28
                implicitHeight: 28
                symbol: "xmark"
                symbolSize: 12
                tint: Theme.tertiary
                help: content.viewModel.closeHelp
                onClicked: content.viewModel.close()
            }
        }

        Rectangle {
            objectName: "deviceList"
            visible: content.viewModel.hasDevices
            Layout.fillWidth: true
            Layout.preferredHeight: list.implicitHeight
            radius: Theme.radiusMedium
            color: Theme.alpha(Theme.tertiary, 0.4 * 0.35)
            Column {
                id: list
                width: parent.width
                Repeater {
                    model: content.viewModel.devices
                    delegate: DiscoveryRow {}
                    onItemAdded: function (index, item) {
                        item.width = Qt.binding(() => list.width)
                        item.picked.connect(id => content.viewModel.pick(id))
                    }
                }
            }
        }

        Rectangle {
            objectName: "emptyState"
            visible: !content.viewModel.hasDevices
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(118, empty.implicitHeight + 24)
            radius: Theme.radius
            color: Theme.alpha(Theme.primary, 0.06)
            border.width: 1
            border.color: Theme.alpha(Theme.primary, 0.1)
            ColumnLayout {
                id: empty
                anchors.centerIn: parent
                width: parent.width - 24
                spacing: Theme.spacingMedium
                Item {
                    Layout.fillWidth: true
                    implicitHeight: 28
                    Symbol {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: content.viewModel.emptySymbol
                        size: 28
                    }
                }
                PlainLabel {
                    objectName: "emptyTitle"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.fillWidth: true
                    text: content.viewModel.emptyTitle
                    color: Theme.secondary
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                PlainLabel {
                    objectName: "emptyMessage"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.fillWidth: true
                    Layout.topMargin: -5
                    text: content.viewModel.emptyMessage
                    color: Theme.secondary
                    font.pixelSize: Theme.caption
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
