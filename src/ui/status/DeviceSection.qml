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
        spacing: Theme.spacingLarge

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            Item {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                Symbol { anchors.centerIn: parent; name: section.viewModel.deviceSymbol; size: 15 }
            }
            InfoLabel {
                text: section.viewModel.deviceCaption
                color: Theme.secondary
                font.pixelSize: Theme.subheadline
            }
            // A name longer than the row leaves room for (as "No device connected" beside the
            // connect button at the narrowest window) takes a second line before it is cut.
            // Changes when a device comes or goes (after the connect button too): announced.
            StatusText {
                objectName: "deviceName"
                Layout.fillWidth: true
                text: section.viewModel.deviceName
                font.pixelSize: Theme.subheadline
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            // The row's end: the connected mark or the connect button. Only the children of this
            // item come and go: a row item shown while the page is hidden would not be laid out.
            Item {
                Layout.preferredWidth: implicitWidth
                implicitWidth: section.viewModel.deviceConnected ? connectedMark.implicitWidth
                                                                 : connectButton.implicitWidth
                implicitHeight: Math.max(connectedMark.implicitHeight, connectButton.implicitHeight)
                Row {
                    id: connectedMark
                    anchors.verticalCenter: parent.verticalCenter
                    visible: section.viewModel.deviceConnected
                    spacing: Theme.spacingXSmall
                    Dot {
                        objectName: "deviceDot"
                        anchors.verticalCenter: parent.verticalCenter
                        size: 8
                        color: Theme.green
                    }
                    InfoLabel {
                        objectName: "connectedText"
                        text: section.viewModel.connectedText
                        color: Theme.secondary
                        font.pixelSize: Theme.subheadline
                    }
                }
                Basic.AbstractButton {
                    id: connectButton
                    objectName: "connectDevice"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !section.viewModel.deviceConnected
                    implicitWidth: contentItem.implicitWidth + 24
                    implicitHeight: 26
                    onClicked: section.viewModel.connectDevice()
                    Accessible.name: section.viewModel.connectButtonText
                    background: Rectangle {
                        radius: Theme.radiusLarge
                        color: Theme.chipFill
                        FocusRing { shown: connectButton.visualFocus; radius: Theme.radiusLarge }
                    }
                    contentItem: PlainLabel {
                        text: section.viewModel.connectButtonText
                        font.pixelSize: Theme.caption
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            Item {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                Symbol { anchors.centerIn: parent; name: section.viewModel.engineSymbol; size: 15 }
            }
            InfoLabel {
                text: "ASR"
                color: Theme.secondary
                font.pixelSize: Theme.subheadline
            }
            InfoLabel {
                Layout.fillWidth: true
                text: section.viewModel.engineLabel
                font.pixelSize: Theme.subheadline
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            // The dot, then the state or the "not configured" link (as above, only this item's
            // children come and go).
            Item {
                Layout.preferredWidth: implicitWidth
                implicitWidth: asrDot.width + 4 + (section.viewModel.asrUnconfigured ? unconfigured.implicitWidth
                                                                                      : asrText.implicitWidth)
                implicitHeight: Math.max(asrText.implicitHeight, unconfigured.implicitHeight)
                Dot {
                    id: asrDot
                    objectName: "asrDot"
                    anchors.verticalCenter: parent.verticalCenter
                    size: 8
                    color: section.viewModel.asrDotColor
                }
                InfoLabel {
                    id: asrText
                    objectName: "asrText"
                    x: asrDot.width + 4
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !section.viewModel.asrUnconfigured
                    text: section.viewModel.asrText
                    color: Theme.secondary
                    font.pixelSize: Theme.subheadline
                }
                Basic.AbstractButton {
                    id: unconfigured
                    objectName: "unconfigured"
                    x: asrDot.width + 4
                    anchors.verticalCenter: parent.verticalCenter
                    visible: section.viewModel.asrUnconfigured
                    implicitWidth: contentItem.implicitWidth
                    implicitHeight: contentItem.implicitHeight
                    onClicked: section.viewModel.openVoiceSettings()
                    Accessible.name: section.viewModel.unconfiguredText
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
}
