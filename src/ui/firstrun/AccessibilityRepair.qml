import QtQuick
import QtQuick.Layouts
import Kh.Kit
import Kh.Settings
import Kh.FirstRun

// The Accessibility repair screen: what is missing, how to grant it, and a way out. Every text
// and rule comes from `viewModel`.
Rectangle {
    id: screen
    required property AccessibilityRepairModel viewModel
    color: Theme.window
    Component.onCompleted: screen.viewModel.shown()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: Theme.spacingHuge

        PlainLabel {
            text: screen.viewModel.texts.brand
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        Row {
            id: body
            Layout.fillWidth: true
            spacing: 28
            Item {
                width: 150
                height: 166
                Symbol {
                    y: 16
                    objectName: "repairPicture"
                    name: screen.viewModel.symbol
                    size: 150
                    tint: screen.viewModel.granted ? Theme.green : Theme.orange
                }
            }
            ColumnLayout {
                width: body.width - 178
                spacing: 14
                PlainLabel {
                    objectName: "repairTitle"
                    Layout.fillWidth: true
                    text: screen.viewModel.title
                    font.pixelSize: 28
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                InfoLabel {
                    Layout.fillWidth: true
                    text: screen.viewModel.texts.body
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
                InfoLabel {
                    Layout.fillWidth: true
                    visible: screen.viewModel.waylandNoteShown
                    text: screen.viewModel.texts.wayland
                    color: Theme.orange
                    font.pixelSize: Theme.body
                    wrapMode: Text.Wrap
                }
                Rectangle {
                    objectName: "repairHelp"
                    Layout.fillWidth: true
                    visible: screen.viewModel.helpShown
                    implicitHeight: help.implicitHeight + 24
                    radius: Theme.radiusLarge
                    color: Theme.alpha(Theme.orange, 0.08)
                    ColumnLayout {
                        id: help
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: Theme.spacingSmall
                        PlainLabel {
                            Layout.fillWidth: true
                            text: screen.viewModel.texts.helpHeading
                            font.pixelSize: Theme.headline
                            font.weight: Font.DemiBold
                            wrapMode: Text.Wrap
                        }
                        InfoLabel {
                            Layout.fillWidth: true
                            text: screen.viewModel.texts.helpLines
                            color: Theme.secondary
                            wrapMode: Text.Wrap
                        }
                    }
                }
                RowLayout {
                    spacing: Theme.spacingRegular
                    PushButton {
                        objectName: "continueButton"
                        size: "regular"
                        visible: screen.viewModel.granted
                        kind: "accent"
                        text: screen.viewModel.texts["continue"]
                        onClicked: screen.viewModel.finish()
                    }
                    PushButton {
                        objectName: "requestButton"
                        size: "regular"
                        visible: !screen.viewModel.granted
                        kind: "accent"
                        text: screen.viewModel.texts.request
                        onClicked: screen.viewModel.requestPermission()
                    }
                    PushButton {
                        objectName: "openSettingsButton"
                        size: "regular"
                        visible: !screen.viewModel.granted
                        text: screen.viewModel.texts.openSettings
                        onClicked: screen.viewModel.openSettings()
                    }
                }
                StatusText {
                    objectName: "repairNote"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: screen.viewModel.note
                    color: Theme.orange
                    font.pixelSize: Theme.subheadline
                    wrapMode: Text.Wrap
                }
            }
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            PushButton {
                objectName: "laterButton"
                size: "regular"
                text: screen.viewModel.texts.later
                onClicked: screen.viewModel.finish()
            }
            Item { Layout.fillWidth: true }
        }
    }
}
