import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Settings
import Kh.FirstRun

// Wizard page 1: the Accessibility permission.
ColumnLayout {
    id: page
    required property FirstRunWizardModel viewModel
    spacing: Theme.spacingLarge
    RowLayout {
        Layout.fillWidth: true
        StatusLine {
            Layout.fillWidth: true
            ok: page.viewModel.accessibilityGranted
            title: page.viewModel.texts.accessibility
        }
        PushButton {
            objectName: "permissionButton"
            size: "regular"
            implicitWidth: 88
            implicitHeight: 34
            text: page.viewModel.permissionButtonTitle
            enabled: !page.viewModel.accessibilityGranted
            onClicked: page.viewModel.requestPermission()
        }
    }
    PushButton {
        size: "regular"
        visible: !page.viewModel.accessibilityGranted
        text: page.viewModel.texts.openSettings
        onClicked: page.viewModel.openAccessibilitySettings()
    }
    StatusText {
        objectName: "permissionNote"
        Layout.fillWidth: true
        visible: text !== ""
        text: page.viewModel.permissionNote
        color: Theme.orange
        font.pixelSize: Theme.caption
        wrapMode: Text.Wrap
    }
    InfoLabel {
        Layout.fillWidth: true
        visible: page.viewModel.texts.waylandSession
        text: page.viewModel.texts.wayland
        color: Theme.orange
        font.pixelSize: Theme.caption
        wrapMode: Text.Wrap
    }
}
