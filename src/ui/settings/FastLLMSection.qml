import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Settings

// The fast-LLM configuration: key, base address, model and time-out, Save and Test, and the
// status line. Used by the general settings page.
SettingsSection {
    id: section
    required property FastLLMSectionModel model
    symbol: "bolt.horizontal.circle"
    title: section.model.texts.title
    contentSpacing: 10

    PlainLabel {
        Layout.fillWidth: true
        text: section.model.texts.note
        font.pixelSize: Theme.caption
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
    PasswordField {
        objectName: "apiKeyField"
        Layout.fillWidth: true
        label: "API Key"
        placeholderText: section.model.keyPlaceholder
        text: section.model.apiKey
        onTextEdited: section.model.apiKey = text
    }
    SettingsTextField {
        objectName: "baseURLField"
        Layout.fillWidth: true
        placeholderText: "Base URL"
        text: section.model.baseURL
        onTextEdited: section.model.baseURL = text
    }
    SettingsTextField {
        objectName: "modelField"
        Layout.fillWidth: true
        placeholderText: "Model"
        text: section.model.model
        onTextEdited: section.model.model = text
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        PlainLabel {
            text: section.model.texts.timeout
            font.pixelSize: Theme.caption
            color: Theme.secondary
        }
        Basic.Slider {
            id: slider
            Layout.fillWidth: true
            Accessible.name: section.model.texts.timeoutName
            from: 2
            to: 15
            stepSize: 1
            snapMode: Basic.Slider.SnapAlways
            value: section.model.timeoutSeconds
            onMoved: section.model.timeoutSeconds = Math.round(value)
        }
        PlainLabel {
            Layout.preferredWidth: 28
            Layout.minimumWidth: 28
            horizontalAlignment: Text.AlignRight
            text: section.model.timeoutText
            font.pixelSize: Theme.caption
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingRegular
        PushButton {
            objectName: "saveButton"
            size: "regular"
            text: section.model.texts.save
            enabled: section.model.canSave
            onClicked: section.model.save(true)
        }
        PushButton {
            objectName: "testButton"
            size: "regular"
            text: section.model.testTitle
            enabled: section.model.canTest
            onClicked: section.model.test()
        }
        StatusText {
            objectName: "fastLLMStatus"
            Layout.fillWidth: true
            visible: section.model.statusText.length > 0
            text: section.model.statusText
            font.pixelSize: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
