import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Settings
import Kh.FirstRun

// Wizard page 4: the optional fast LLM (the settings tab's fast-LLM section model).
ColumnLayout {
    id: page
    required property FirstRunWizardModel viewModel
    readonly property FastLLMSectionModel fast: viewModel.fastLLM
    spacing: Theme.spacingRegular
    InfoLabel {
        Layout.fillWidth: true
        text: page.viewModel.texts.fastNote
        font.pixelSize: Theme.caption
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
    PasswordField {
        objectName: "wizardKeyField"
        Layout.fillWidth: true
        label: "API Key"
        placeholderText: page.fast.keyPlaceholder
        text: page.fast.apiKey
        onTextEdited: page.fast.apiKey = text
    }
    SettingsTextField {
        Layout.fillWidth: true
        placeholderText: "Base URL"
        text: page.fast.baseURL
        onTextEdited: page.fast.baseURL = text
    }
    SettingsTextField {
        Layout.fillWidth: true
        placeholderText: "Model"
        text: page.fast.model
        onTextEdited: page.fast.model = text
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        PlainLabel {
            text: page.fast.texts.timeout
            font.pixelSize: Theme.caption
            color: Theme.secondary
        }
        Basic.Slider {
            Layout.fillWidth: true
            Accessible.name: page.fast.texts.timeout
            from: 2
            to: 15
            stepSize: 1
            snapMode: Basic.Slider.SnapAlways
            value: page.fast.timeoutSeconds
            onMoved: page.fast.timeoutSeconds = Math.round(value)
        }
        PlainLabel {
            Layout.preferredWidth: 32
            Layout.minimumWidth: 32
            horizontalAlignment: Text.AlignRight
            text: page.fast.timeoutText
            font.pixelSize: Theme.caption
        }
    }
    RowLayout {
        spacing: Theme.spacingRegular
        PushButton {
            size: "regular"
            objectName: "wizardFastSave"
            text: page.fast.texts.save
            enabled: page.viewModel.canSaveFastLLM
            onClicked: page.viewModel.saveFastLLM()
        }
        PushButton {
            size: "regular"
            objectName: "wizardFastTest"
            text: page.fast.testTitle
            enabled: page.viewModel.canTestFastLLM
            onClicked: page.viewModel.testFastLLM()
        }
    }
    StatusText {
        objectName: "fastStatus"
        Layout.fillWidth: true
        visible: text.length > 0
        text: page.fast.statusText
        font.pixelSize: Theme.caption
        color: Theme.secondary
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    // Why "完成设置" and "暂不配置" are greyed, said as the page shows.
    StatusText {
        objectName: "finishBlockedNote"
        Layout.fillWidth: true
        visible: text.length > 0
        text: page.viewModel.finishBlockedNote
        font.pixelSize: Theme.caption
        color: Theme.orange
        wrapMode: Text.Wrap
    }
    // A refused "完成设置": announced as it appears.
    StatusText {
        objectName: "finishNote"
        Layout.fillWidth: true
        visible: text.length > 0
        text: page.viewModel.finishNote
        font.pixelSize: Theme.caption
        color: Theme.orange
        wrapMode: Text.Wrap
    }
}
