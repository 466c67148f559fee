import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Status

// The device row and the recognition row on one panel.
Panel {
    id: section
    required property StatusTabModel viewModel
    implicitHeight: rows.implicitHeight + 2 * inset

    ColumnLayout {
        id: rows
        width: parent.width
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                Symbol { anchors.centerIn: parent; name: section.viewModel.deviceSymbol; size: 15 }
            }
            PlainLabel {
                text: section.viewModel.deviceCaption
                color: Theme.secondary
                font.pixelSize: Theme.subheadline
            }
            PlainLabel {
                objectName: "deviceName"
                Layout.fillWidth: true
                text: section.viewModel.deviceName
                font.pixelSize: Theme.subheadline
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Dot {
                visible: section.viewModel.deviceConnected
                size: 8
                color: Theme.green
            }
            PlainLabel {
                visible: section.viewModel.deviceConnected
                text: section.viewModel.connectedText
                color: Theme.secondary
                font.pixelSize: Theme.subheadline
            }
            Basic.AbstractButton {
                id: connectButton
                objectName: "connectDevice"
                visible: !section.viewModel.deviceConnected
                implicitWidth: contentItem.implicitWidth + 24
                implicitHeight: 26
                onClicked: section.viewModel.connectDevice()
                background: Rectangle { radius: 8; color: Theme.chipFill }
                contentItem: PlainLabel {
                    text: section.viewModel.connectButtonText
                    font.pixelSize: Theme.caption
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                Symbol { anchors.centerIn: parent; name: section.viewModel.engineSymbol; size: 15 }
            }
            PlainLabel {
                text: "ASR"
                color: Theme.secondary
                font.pixelSize: Theme.subheadline
            }
            PlainLabel {
                Layout.fillWidth: true
                text: section.viewModel.engineLabel
                font.pixelSize: Theme.subheadline
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Dot { size: 8; color: section.viewModel.asrDotColor }
            PlainLabel {
                visible: !section.viewModel.asrUnconfigured
                text: section.viewModel.asrText
                color: Theme.secondary
                font.pixelSize: Theme.subheadline
            }
            Basic.AbstractButton {
                objectName: "unconfigured"
                visible: section.viewModel.asrUnconfigured
                implicitWidth: contentItem.implicitWidth
                implicitHeight: contentItem.implicitHeight
                onClicked: section.viewModel.openVoiceSettings()
                background: Item {}
                contentItem: PlainLabel {
                    text: section.viewModel.unconfiguredText
                    color: Theme.secondary
                    font.pixelSize: Theme.subheadline
                    font.underline: true
                }
            }
        }
    }
}
