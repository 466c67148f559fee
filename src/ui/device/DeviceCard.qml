import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Window
import QtQuick.Layouts
import Kh.Kit
import Kh.Device

// The remembered device's card: picture, title, lifecycle action, more-actions menu (pad family)
// or remove button (Spindle), status, protocol, firmware area and live rows, with the remove and
// transport-mode confirmations.
Rectangle {
    id: card
    required property DeviceCardModel viewModel
    readonly property bool pad: viewModel.padFamily
    readonly property real inset: pad ? 12 : 10

    implicitHeight: body.implicitHeight + 2 * inset
    radius: pad ? 14 : 10
    color: Theme.alpha(Theme.primary, 0.06)
    border.width: 1
    border.color: Theme.alpha(Theme.primary, 0.12)

    // On screen while it shows in a shown window: each time it comes on screen again (made anew,
    // its tab chosen again, the window opened again) a connected Tonewand's firmware is checked.
    Binding {
        target: card.viewModel
        property: "onScreen"
        value: card.visible && card.Window.visibility !== Window.Hidden
               && card.Window.visibility !== Window.Minimized
    }
    Component.onDestruction: card.viewModel.onScreen = false

    RowLayout {
        id: body
        x: card.inset
        y: card.inset
        width: card.width - 2 * card.inset
        spacing: card.pad ? 14 : 10

        Item {
            Layout.preferredWidth: card.pad ? 56 : 44
            Layout.fillHeight: true
            Image {
                objectName: "artwork"
                width: parent.width
                height: card.pad ? 112 : 76
                // The pad's picture is centred beside the column, the Spindle's at the top.
                y: card.pad ? (parent.height - height) / 2 : 0
                source: card.viewModel.artwork
                fillMode: Image.PreserveAspectFit
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumHeight: card.pad ? 112 : 76
            spacing: card.pad ? 6 : 4

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall
                Dot { size: 8; color: card.viewModel.statusColor }
                PlainLabel {
                    objectName: "title"
                    Layout.fillWidth: true
                    text: card.viewModel.title
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                    elide: Text.ElideMiddle
                }
                PushButton {
                    id: actionButton
                    objectName: "actionButton"
                    size: "medium"
                    visible: card.viewModel.actionLabel.length > 0
                    text: card.viewModel.actionLabel
                    enabled: card.viewModel.actionEnabled
                    help: card.viewModel.actionHelp
                    kind: card.viewModel.actionProminent ? "accent" : "plain"
                    textColor: accent ? Theme.onAccent
                             : !card.viewModel.actionIsDisconnect ? Theme.primary
                             : (!card.pad || hovered) ? Theme.red : Theme.secondary
                    onClicked: card.viewModel.act()
                }
                PushButton {
                    objectName: "removeButton"
                    size: "medium"
                    visible: !card.pad
                    text: card.viewModel.texts.remove
                    help: card.viewModel.texts.remove
                    textColor: hovered ? Theme.red : Theme.secondary
                    onClicked: removeDialog.open()
                }
                IconButton {
                    objectName: "moreButton"
                    visible: card.pad
                    implicitWidth: 24
                    implicitHeight: 24
                    symbol: "ellipsis.circle"
                    symbolSize: 15
                    help: card.viewModel.texts.moreActions
                    onClicked: menu.popup()
                    Basic.Menu {
                        id: menu
                        Basic.MenuItem {
                            objectName: "removeItem"
                            text: card.viewModel.texts.remove
                            enabled: card.viewModel.removeEnabled
                            onTriggered: removeDialog.open()
                        }
                        Basic.MenuSeparator { visible: card.viewModel.transportVisible; height: visible ? implicitHeight : 0 }
                        Basic.MenuItem {
                            objectName: "transportItem"
                            visible: card.viewModel.transportVisible
                            height: visible ? implicitHeight : 0
                            text: card.viewModel.texts.transport
                            enabled: card.viewModel.transportEnabled
                            onTriggered: transportDialog.open()
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                PlainLabel {
                    objectName: "status"
                    Layout.fillWidth: true
                    text: card.viewModel.statusText
                    color: card.viewModel.statusColor
                    font.pixelSize: Theme.caption
                    font.weight: Font.Medium
                    wrapMode: Text.Wrap
                }
                PlainLabel {
                    objectName: "protocol"
                    Layout.fillWidth: true
                    text: card.viewModel.protocolText
                    color: card.viewModel.protocolColor
                    font.pixelSize: Theme.caption2
                    elide: Text.ElideRight
                }
                FirmwareArea {
                    visible: card.viewModel.firmwareVisible
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    viewModel: card.viewModel
                }
            }

            PlainLabel {
                objectName: "mismatch"
                visible: card.viewModel.mismatchText.length > 0
                Layout.fillWidth: true
                text: card.viewModel.mismatchText
                color: Theme.red
                font.pixelSize: Theme.caption2
                wrapMode: Text.Wrap
            }

            RowLayout {
                objectName: "liveRow"
                visible: card.viewModel.liveVisible
                Layout.fillWidth: true
                spacing: Theme.spacingRegular
                RowLayout {
                    spacing: Theme.spacingXSmall
                    Symbol {
                        visible: card.viewModel.liveSymbol.length > 0
                        name: card.viewModel.liveSymbol
                        size: 10
                        tint: card.viewModel.liveColor
                    }
                    PlainLabel {
                        objectName: "live"
                        text: card.viewModel.liveText
                        color: card.viewModel.liveColor
                        font.pixelSize: Theme.caption2
                    }
                }
                PlainLabel {
                    visible: card.viewModel.discoveringText.length > 0
                    text: card.viewModel.discoveringText
                    color: Theme.orange
                    font.pixelSize: Theme.caption2
                }
                Item { Layout.fillWidth: true }
            }
            Item { Layout.fillHeight: true }
        }
    }

    ConfirmDialog {
        id: removeDialog
        objectName: "removeDialog"
        title: card.viewModel.texts.removeTitle
        confirmText: card.viewModel.texts.remove
        cancelText: card.viewModel.texts.cancel
        confirmEnabled: card.viewModel.removeEnabled
        onAccepted: card.viewModel.remove()
    }
    ConfirmDialog {
        id: transportDialog
        objectName: "transportDialog"
        title: card.viewModel.texts.transportTitle
        message: card.viewModel.texts.transportMessage
        confirmText: card.viewModel.texts.transportConfirm
        cancelText: card.viewModel.texts.cancel
        onAccepted: card.viewModel.enterTransportMode()
    }
}
