import QtQuick
import QtQuick.Layouts
import Kh.Kit
import Kh.SettingsPages

// The shortcuts page: the hotkey switch, the key label and the two warnings. Every rule is in
// ShortcutsPageModel; this file lays it out.
Flickable {
    id: page
    required property ShortcutsPageModel viewModel

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 40
    boundsBehavior: Flickable.StopAtBounds
    Component.onCompleted: viewModel.pageShown()

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: page.width - 40
        spacing: 16

        SettingsSection {
            symbol: "keyboard"
            title: page.viewModel.title
            contentSpacing: 12

            SettingsSwitchRow {
                title: page.viewModel.enableTitle
                detail: page.viewModel.enableDetail
                isOn: page.viewModel.hotkeyEnabled
                onToggled: function (isOn) { page.viewModel.setHotkeyEnabled(isOn) }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                PlainLabel {
                    text: page.viewModel.keyTitle
                    font.pixelSize: Theme.subheadline
                }
                Item { Layout.fillWidth: true }
                Rectangle {
                    implicitWidth: keyLabel.implicitWidth + 18
                    implicitHeight: keyLabel.implicitHeight + 8
                    radius: 5
                    color: Theme.alpha(Theme.primary, 0.1)
                    PlainLabel {
                        id: keyLabel
                        objectName: "keyLabel"
                        anchors.centerIn: parent
                        text: page.viewModel.keyLabel
                        font.pixelSize: Theme.subheadline
                        font.weight: Font.Medium
                    }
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
    }
}
