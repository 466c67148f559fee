import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Device

// The legacy one-page device tab: the microphone section and the Bluetooth section.
Basic.ScrollView {
    id: page
    required property LegacyDeviceModel viewModel

    contentWidth: availableWidth
    Basic.ScrollBar.vertical.policy: Basic.ScrollBar.AsNeeded

    ColumnLayout {
        x: 16
        y: 16
        width: page.availableWidth - 32
        spacing: Theme.spacingXLarge

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingRegular
            PlainLabel {
                text: page.viewModel.texts.micTitle
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
            RowLayout {
                visible: page.viewModel.inputOptions.length > 0
                Layout.fillWidth: true
                PlainLabel { text: page.viewModel.texts.inputDevice; color: Theme.secondary }
                Item { Layout.fillWidth: true }
                Basic.ComboBox {
                    objectName: "inputPicker"
                    Layout.preferredWidth: 180
                    model: page.viewModel.inputOptions
                    textRole: "title"
                    valueRole: "value"
                    // Read again when the list arrives as well as when the choice changes.
                    currentIndex: count > 0 ? indexOfValue(page.viewModel.selectedInput) : -1
                    onActivated: page.viewModel.selectInput(currentValue)
                }
            }
            Basic.AbstractButton {
                id: recordButton
                objectName: "recordButton"
                Layout.fillWidth: true
                implicitHeight: 30
                enabled: !page.viewModel.processing
                onClicked: page.viewModel.toggleRecording()
                background: Rectangle {
                    radius: Theme.radiusMedium
                    color: Theme.alpha(Theme.primary, recordButton.down ? 0.14 : 0.07)
                    border.width: 1
                    border.color: Theme.alpha(Theme.primary, 0.14)
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    spacing: Theme.spacingSmall
                    Basic.BusyIndicator {
                        visible: page.viewModel.processing
                        running: visible
                        implicitWidth: 16
                        implicitHeight: 16
                    }
                    Symbol {
                        visible: !page.viewModel.processing
                        name: page.viewModel.recordSymbol
                        size: 16
                        tint: page.viewModel.recordColor
                    }
                    PlainLabel {
                        objectName: "recordText"
                        text: page.viewModel.recordText
                        font.pixelSize: Theme.body
                    }
                    Item { Layout.fillWidth: true }
                }
            }
            Shortcut {
                sequence: "Ctrl+Shift+R"
                onActivated: page.viewModel.toggleRecording()
            }
            PlainLabel {
                visible: page.viewModel.errorText.length > 0
                Layout.fillWidth: true
                text: page.viewModel.errorText
                color: Theme.red
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
            PlainLabel {
                visible: page.viewModel.unconfigured
                Layout.fillWidth: true
                text: page.viewModel.texts.unconfigured
                color: Theme.orange
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingRegular
            RowLayout {
                Layout.fillWidth: true
                PlainLabel {
                    text: page.viewModel.texts.bleTitle
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                }
                Item { Layout.fillWidth: true }
                Dot { size: 8; color: page.viewModel.bleDotColor }
                PlainLabel {
                    objectName: "bleStatus"
                    Layout.maximumWidth: 180
                    text: page.viewModel.bleStatusText
                    color: Theme.secondary
                    font.pixelSize: Theme.caption
                    elide: Text.ElideMiddle
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingMedium
                PlainLabel {
                    objectName: "bleAction"
                    Layout.fillWidth: true
                    text: page.viewModel.bleActionText
                    color: Theme.tertiary
                    font.pixelSize: Theme.subheadline
                    elide: Text.ElideRight
                }
                PushButton {
                    objectName: "bleButton"
                    size: "medium"
                    text: page.viewModel.bleButtonText
                    textColor: page.viewModel.bleButtonRed ? Theme.red : Theme.primary
                    onClicked: page.viewModel.bleAction()
                }
            }
            Rectangle {
                visible: page.viewModel.showsList
                Layout.fillWidth: true
                Layout.preferredHeight: list.implicitHeight
                radius: Theme.radiusMedium
                clip: true
                color: Theme.alpha(Theme.tertiary, 0.5 * 0.35)
                Column {
                    id: list
                    width: parent.width
                    Repeater {
                        model: page.viewModel.devices
                        delegate: DiscoveryRow {}
                        onItemAdded: function (index, item) {
                            item.width = Qt.binding(() => list.width)
                            item.picked.connect(id => page.viewModel.connectDevice(id))
                        }
                    }
                }
            }
        }
    }
}
