import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Window
import QtQuick.Layouts
import Kh.Kit
import Kh.Device

// The "输入模式介绍" panel: free mode, pass-through mode, the wrapper's status with its button,
// and the installer's error with its log.
ColumnLayout {
    id: section
    required property InputModeIntroModel viewModel
    readonly property int layout: viewModel.statusLayout
    spacing: Theme.spacingLarge

    // On screen while it shows in a shown window: each time it comes on screen again (its tab
    // chosen again, the window opened again) the status is checked anew.
    Binding {
        target: section.viewModel
        property: "onScreen"
        value: section.visible && section.Window.visibility !== Window.Hidden
               && section.Window.visibility !== Window.Minimized
    }
    Component.onDestruction: section.viewModel.onScreen = false

    ColumnLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingXSmall
        RowLayout {
            Layout.fillWidth: true
            PlainLabel {
                text: section.viewModel.texts.freeTitle
                font.pixelSize: Theme.subheadline
                font.weight: Font.Medium
            }
            Item { Layout.fillWidth: true }
            Chip {
                text: section.viewModel.texts.freeBadge
                pixelSize: Theme.caption2
                weight: Font.Medium
                hPad: 6
                vPad: 2
                color: Theme.alpha(Theme.primary, 0.06)
            }
        }
        PlainLabel {
            Layout.fillWidth: true
            text: section.viewModel.texts.freeText
            color: Theme.secondary
            font.pixelSize: Theme.caption
            wrapMode: Text.Wrap
        }
    }
    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingRegular
        PlainLabel {
            text: section.viewModel.texts.passTitle
            font.pixelSize: Theme.subheadline
            font.weight: Font.Medium
        }
        PlainLabel {
            Layout.fillWidth: true
            text: section.viewModel.texts.passText
            color: Theme.secondary
            font.pixelSize: Theme.caption
            wrapMode: Text.Wrap
        }

        // The status block.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall
                Basic.BusyIndicator {
                    visible: section.layout <= 1
                    running: visible
                    implicitWidth: 14
                    implicitHeight: 14
                }
                Item {
                    visible: section.layout >= 2
                    implicitWidth: 14
                    implicitHeight: 14
                    Symbol {
                        anchors.centerIn: parent
                        name: section.viewModel.statusSymbol
                        size: 11
                        tint: section.viewModel.statusColor
                    }
                }
                PlainLabel {
                    objectName: "statusText"
                    Layout.fillWidth: true
                    text: section.viewModel.statusText
                    color: section.layout === 2 ? Theme.secondary : Theme.primary
                    font.pixelSize: Theme.caption
                    wrapMode: Text.Wrap
                }
                PushButton {
                    objectName: "inlineButton"
                    size: "medium"
                    visible: section.layout === 2 || section.layout === 4
                    text: section.viewModel.buttonLabel
                    minimumWidth: 72
                    enabled: section.viewModel.buttonEnabled
                    onClicked: section.viewModel.press()
                }
            }
            Text {
                visible: section.viewModel.note.length > 0
                Layout.fillWidth: true
                text: section.viewModel.note
                textFormat: Text.MarkdownText  // fixed text with emphasis
                color: Theme.secondary
                font.pixelSize: Theme.caption2
                wrapMode: Text.Wrap
            }
            PushButton {
                objectName: "belowButton"
                size: "medium"
                visible: section.layout === 3 || section.layout === 5
                text: section.viewModel.buttonLabel
                enabled: section.viewModel.buttonEnabled
                onClicked: section.viewModel.press()
            }
            PlainLabel {
                objectName: "installError"
                visible: section.viewModel.errorText.length > 0
                Layout.fillWidth: true
                text: section.viewModel.errorText
                color: Theme.red
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
            }
            Rectangle {
                objectName: "installLog"
                visible: section.viewModel.logText.length > 0
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(120, log.implicitHeight + 12)
                radius: Theme.radiusSmall
                color: Theme.alpha(Theme.bar, 0.5)
                Basic.ScrollView {
                    anchors.fill: parent
                    anchors.margins: 6
                    clip: true
                    Basic.ScrollBar.vertical.policy: Basic.ScrollBar.AlwaysOn
                    Basic.TextArea {
                        id: log
                        text: section.viewModel.logText
                        textFormat: Text.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: Text.WrapAnywhere
                        font.family: "monospace"
                        font.pixelSize: Theme.caption2
                        color: Theme.primary
                        padding: 0
                        background: null
                    }
                }
            }
        }
    }
}
