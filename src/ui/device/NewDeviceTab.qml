import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Kh.Kit
import Kh.Device

// The device tab: the remembered device's card (or the empty state), the panels of its family,
// the input-mode introduction, the discovery sheet and the replace confirmation.
Basic.ScrollView {
    id: page
    required property DeviceTabModel viewModel

    contentWidth: availableWidth
    Basic.ScrollBar.vertical.policy: Basic.ScrollBar.AsNeeded

    ColumnLayout {
        width: page.availableWidth - 16
        x: 8
        spacing: Theme.spacingLarge

        Item { Layout.preferredHeight: 0 }

        // This computer's Bluetooth cannot scan: why, and what to do.
        Rectangle {
            objectName: "bluetoothNotice"
            visible: page.viewModel.showsBluetoothNotice
            Layout.fillWidth: true
            Layout.preferredHeight: notice.implicitHeight + 20
            radius: Theme.radius
            color: Theme.alpha(Theme.orange, 0.1)
            border.width: 1
            border.color: Theme.alpha(Theme.orange, 0.3)
            RowLayout {
                id: notice
                x: 12
                y: 10
                width: parent.width - 24
                spacing: Theme.spacingMedium
                // The symbol beside the title's first line.
                Item {
                    Layout.preferredWidth: 18
                    Layout.fillHeight: true
                    Symbol {
                        y: 2
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "exclamationmark.triangle.fill"
                        tint: Theme.orange
                        size: 14
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    PlainLabel {
                        objectName: "bluetoothTitle"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Layout.fillWidth: true
                        text: page.viewModel.bluetoothTitle
                        font.pixelSize: Theme.subheadline
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }
                    PlainLabel {
                        objectName: "bluetoothMessage"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Layout.fillWidth: true
                        text: page.viewModel.bluetoothMessage
                        font.pixelSize: Theme.caption
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        // No device remembered: the empty state with its add button.
        Panel {
            objectName: "emptyState"
            visible: page.viewModel.showsEmptyState
            Layout.fillWidth: true
            Layout.preferredHeight: empty.implicitHeight + 2 * inset
            fill: Theme.alpha(Theme.primary, 0.06)
            ColumnLayout {
                id: empty
                width: parent.width
                spacing: Theme.spacingMedium
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingSmall
                    Item {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        Symbol { anchors.centerIn: parent; name: "antenna.radiowaves.left.and.right"; size: 13 }
                    }
                    PlainLabel {
                        Layout.fillWidth: true
                        text: page.viewModel.texts.addFirst
                        font.pixelSize: Theme.headline
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }
                    Basic.AbstractButton {
                        objectName: "addDevice"
                        text: page.viewModel.texts.add
                        implicitWidth: addRow.implicitWidth + 20
                        implicitHeight: 26
                        onClicked: page.viewModel.add()
                        background: Rectangle { radius: Theme.radiusMedium; color: Theme.accent }
                        RowLayout {
                            id: addRow
                            anchors.centerIn: parent
                            spacing: Theme.spacingMedium
                            Symbol { name: "plus.circle.fill"; size: 13; tint: Theme.onAccent }
                            PlainLabel {
                                text: page.viewModel.texts.add
                                color: Theme.onAccent
                                font.pixelSize: Theme.body
                                font.weight: Font.Medium
                            }
                        }
                    }
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: page.viewModel.texts.addHint
                    color: Theme.secondary
                    font.pixelSize: Theme.caption
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    spacing: Theme.spacingSmall
                    Rectangle {
                        implicitWidth: badgeRow.implicitWidth + 16
                        implicitHeight: badgeRow.implicitHeight + 8
                        radius: Theme.radiusMedium
                        color: Theme.alpha(Theme.primary, 0.06)
                        RowLayout {
                            id: badgeRow
                            anchors.centerIn: parent
                            spacing: Theme.spacingXSmall
                            Symbol { name: "waveform"; size: 10 }
                            PlainLabel {
                                text: page.viewModel.texts.padBadge
                                color: Theme.secondary
                                font.pixelSize: Theme.caption2
                                font.weight: Font.Medium
                            }
                        }
                    }
                }
            }
        }

        // A remembered device: its card under the header.
        ColumnLayout {
            visible: !page.viewModel.showsEmptyState
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            SectionHeader {
                Layout.fillWidth: true
                symbol: "antenna.radiowaves.left.and.right"
                title: page.viewModel.texts.remembered
            }
            // Made anew each time a device becomes remembered (the card's appearance counts).
            Loader {
                id: cardLoader
                objectName: "cardLoader"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                readonly property bool wanted: !page.viewModel.showsEmptyState
                onWantedChanged: load()
                Component.onCompleted: load()
                function load() {
                    if (wanted)
                        setSource("qrc:/qt/qml/Kh/Device/DeviceCard.qml", { "viewModel": page.viewModel.card })
                    else
                        source = ""
                }
            }
        }

        DevicePanel {
            objectName: "preferencesPanel"
            visible: page.viewModel.showsPreferences
            Layout.fillWidth: true
            symbol: "slider.horizontal.3"
            title: page.viewModel.texts.preferences
            contentHeight: preferences.implicitHeight
            PadPreferences {
                id: preferences
                width: parent.width
                viewModel: page.viewModel.preferences
            }
        }

        DevicePanel {
            objectName: "scenesPanel"
            visible: page.viewModel.showsScenes
            Layout.fillWidth: true
            symbol: "square.stack.3d.up"
            title: page.viewModel.texts.scenes
            contentHeight: scenes.implicitHeight
            // The scene section is its own module's view; it shows once its view model is wired.
            Loader {
                id: scenes
                objectName: "sceneSection"
                width: parent.width
                readonly property bool wanted: page.viewModel.showsScenes && page.viewModel.sceneSection !== null
                active: false
                onWantedChanged: load()
                Component.onCompleted: load()
                function load() {
                    if (!wanted) {
                        active = false
                        return
                    }
                    setSource("qrc:/qt/qml/Kh/Scenes/SceneBindingSection.qml",
                              { "viewModel": page.viewModel.sceneSection })
                    active = true
                }
            }
        }

        DevicePanel {
            objectName: "voiceModePanel"
            visible: page.viewModel.showsVoiceMode
            Layout.fillWidth: true
            symbol: "waveform"
            title: page.viewModel.texts.voiceMode
            contentHeight: voiceMode.implicitHeight
            VoiceModeSection {
                id: voiceMode
                width: parent.width
                texts: page.viewModel.texts
            }
        }

        DevicePanel {
            objectName: "introPanel"
            Layout.fillWidth: true
            symbol: "keyboard"
            title: page.viewModel.texts.intro
            contentHeight: intro.implicitHeight
            InputModeIntro {
                id: intro
                width: parent.width
                viewModel: page.viewModel.intro
            }
        }

        Item { Layout.preferredHeight: 0 }
    }

    // The discovery sheet: scans while it is shown, closes on a pick or its close button.
    Basic.Popup {
        id: sheet
        objectName: "discoverySheet"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        visible: page.viewModel.showDiscovery
        closePolicy: Basic.Popup.CloseOnEscape
        // Takes the keys while open, so that Escape reaches it.
        focus: true
        onClosed: page.viewModel.dismissDiscovery()
        background: Rectangle {
            radius: Theme.radiusXLarge
            color: Theme.window
            border.width: 1
            border.color: Theme.separator
        }
        // The list is made when the sheet opens and destroyed when it closes: it scans meanwhile.
        contentItem: Loader {
            objectName: "sheetContent"
            readonly property bool shown: sheet.visible
            onShownChanged: {
                if (shown)
                    setSource("qrc:/qt/qml/Kh/Device/DiscoveryContent.qml", { "viewModel": page.viewModel.discovery })
                else
                    source = ""
            }
        }
    }

    ConfirmDialog {
        objectName: "replaceDialog"
        visible: page.viewModel.replacePending
        title: page.viewModel.texts.replaceTitle
        message: page.viewModel.replaceMessage
        confirmText: page.viewModel.texts.replace
        cancelText: page.viewModel.texts.cancel
        onAccepted: page.viewModel.confirmReplace()
        onRejected: page.viewModel.cancelReplace()
    }
}
