import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.SettingsPages

// The shortcuts page: the hotkey switch, the key label, the session's hotkey and typing ways, the
// two warnings and, where the desktop gives no shortcut, the toggle command with how to bind it.
// Every rule is in ShortcutsPageModel; this file lays it out.
Flickable {
    id: page
    required property ShortcutsPageModel viewModel

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 28
    // The settings pages' layout: a visible scroll bar, the column inset 8 at the sides and 14
    // at top and bottom, at most 500 wide.
    Basic.ScrollBar.vertical: Basic.ScrollBar { policy: Basic.ScrollBar.AlwaysOn }
    boundsBehavior: Flickable.StopAtBounds
    FocusInView { flickable: page }
    Component.onCompleted: viewModel.pageShown()

    ColumnLayout {
        id: column
        objectName: "pageColumn"
        x: 8
        y: 14
        width: Math.min(500, page.width - 16)
        spacing: Theme.spacingXLarge

        SettingsSection {
            symbol: "keyboard"
            title: page.viewModel.title
            contentSpacing: 12

            SettingsSwitchRow {
                objectName: "hotkeySwitch"
                title: page.viewModel.enableTitle
                detail: page.viewModel.enableDetail
                isOn: page.viewModel.hotkeyEnabled
                onToggled: function (isOn) { page.viewModel.setHotkeyEnabled(isOn) }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXLarge
                InfoLabel {
                    text: page.viewModel.keyTitle
                    font.pixelSize: Theme.subheadline
                }
                Item { Layout.fillWidth: true }
                Rectangle {
                    implicitWidth: keyLabel.implicitWidth + 18
                    implicitHeight: keyLabel.implicitHeight + 8
                    radius: 5
                    color: Theme.alpha(Theme.primary, 0.1)
                    InfoLabel {
                        id: keyLabel
                        objectName: "keyLabel"
                        anchors.centerIn: parent
                        text: page.viewModel.keyLabel
                        Accessible.name: page.viewModel.keySpoken
                        font.pixelSize: Theme.subheadline
                        font.weight: Font.Medium
                    }
                }
            }
            ColumnLayout {
                objectName: "inputWays"
                visible: page.viewModel.showInputWays
                Layout.fillWidth: true
                spacing: Theme.spacingTiny
                InfoLabel {
                    objectName: "sessionLine"
                    Layout.fillWidth: true
                    text: page.viewModel.sessionLine
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                    elide: Text.ElideRight
                }
                InfoLabel {
                    objectName: "hotkeyWay"
                    Layout.fillWidth: true
                    text: page.viewModel.hotkeyWayLine
                    font.pixelSize: Theme.caption
                    wrapMode: Text.Wrap
                }
                InfoLabel {
                    objectName: "typingWay"
                    Layout.fillWidth: true
                    text: page.viewModel.typingWayLine
                    font.pixelSize: Theme.caption
                    wrapMode: Text.Wrap
                }
            }
            WarningRow {
                objectName: "accessibilityWarning"
                visible: page.viewModel.showAccessibilityWarning
                title: page.viewModel.accessibilityWarning
                detail: page.viewModel.accessibilityHelp
            }
            WarningRow {
                objectName: "microphoneWarning"
                visible: page.viewModel.showMicrophoneWarning
                title: page.viewModel.microphoneWarning
            }
        }

        SettingsSection {
            objectName: "toggleCommandSection"
            visible: page.viewModel.showToggleCommand
            symbol: "terminal"
            title: page.viewModel.toggleCommandTitle
            contentSpacing: 10

            InfoLabel {
                Layout.fillWidth: true
                text: page.viewModel.toggleCommandNote
                font.pixelSize: Theme.caption
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingMedium
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: command.implicitHeight + 10
                    radius: 5
                    color: Theme.alpha(Theme.primary, 0.06)
                    TextEdit {
                        id: command
                        objectName: "toggleCommand"
                        Accessible.name: page.viewModel.toggleCommandTitle
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        verticalAlignment: TextEdit.AlignVCenter
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        text: page.viewModel.toggleCommand
                        font.family: "monospace"
                        font.pixelSize: Theme.caption
                        color: Theme.primary
                    }
                }
                PushButton {
                    objectName: "copyToggleCommand"
                    text: page.viewModel.copyLabel
                    onClicked: page.viewModel.copyToggleCommand()
                }
            }
            Repeater {
                model: page.viewModel.examples
                delegate: RowLayout {
                    id: example
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: Theme.spacingRegular
                    InfoLabel {
                        Layout.fillHeight: true
                        Layout.minimumWidth: 48
                        verticalAlignment: Text.AlignTop
                        text: example.modelData.desktop
                        font.pixelSize: Theme.caption
                        font.weight: Font.DemiBold
                    }
                    InfoLabel {
                        objectName: "example" + example.modelData.desktop
                        Layout.fillWidth: true
                        text: example.modelData.text
                        font.pixelSize: Theme.caption
                        color: Theme.secondary
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    }
                }
            }
        }
    }
}
