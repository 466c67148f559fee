import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Settings
import Kh.FirstRun

// Wizard page 3: the speech recogniser: the engine, the cloud keys or the local model.
ColumnLayout {
    id: page
    required property FirstRunWizardModel viewModel
    spacing: 18
    SettingsSegmentedControl {
        objectName: "engineControl"
        controlWidth: 320
        options: [{ value: "local", label: page.viewModel.texts.local },
                  { value: "doubao", label: page.viewModel.texts.cloud }]
        selection: page.viewModel.cloudEngine ? "doubao" : "local"
        onPicked: value => page.viewModel.chooseEngine(value)
    }
    ColumnLayout {
        visible: page.viewModel.cloudEngine
        spacing: Theme.spacingRegular
        SettingsTextField {
            id: appKeyField
            objectName: "appKeyField"
            Layout.preferredWidth: 320
            placeholderText: "App Key"
            text: page.viewModel.appKey
            onEditingFinished: page.viewModel.setCloudKeys(appKeyField.text, accessKeyField.text)
        }
        PasswordField {
            id: accessKeyField
            objectName: "accessKeyField"
            Layout.preferredWidth: 320
            label: "Access Key"
            placeholderText: "Access Key"
            text: page.viewModel.accessKey
            onEditingFinished: page.viewModel.setCloudKeys(appKeyField.text, accessKeyField.text)
        }
        StatusLine {
            Layout.fillWidth: true
            ok: page.viewModel.recognitionReady
            title: page.viewModel.recognitionStatus
        }
    }
    ColumnLayout {
        visible: !page.viewModel.cloudEngine
        spacing: Theme.spacingRegular
        StatusLine {
            Layout.fillWidth: true
            ok: page.viewModel.recognitionReady
            title: page.viewModel.recognitionStatus
        }
        Basic.ProgressBar {
            Layout.fillWidth: true
            visible: page.viewModel.modelElement === "progress"
            value: page.viewModel.modelFraction
        }
        PlainLabel {
            objectName: "modelCaption"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.fillWidth: true
            visible: text.length > 0
            text: page.viewModel.modelCaption
            font.pixelSize: Theme.caption
            color: page.viewModel.modelElement === "retry" ? Theme.red : Theme.secondary
            wrapMode: Text.Wrap
        }
        PushButton {
            objectName: "downloadButton"
            size: "regular"
            visible: page.viewModel.modelElement === "download" || page.viewModel.modelElement === "retry"
            text: page.viewModel.modelElement === "retry" ? page.viewModel.texts.retry
                                                             : page.viewModel.texts.download
            onClicked: page.viewModel.downloadModels()
        }
    }
}
