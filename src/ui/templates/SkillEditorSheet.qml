import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Templates

// The skill editor, 560 wide with a margin of 20: the heading, the language switch, the title of
// that language, the instruction and its hint, the red message while the copy is not valid, and
// "取消" and "保存". Return saves only while "保存" is enabled (the instruction editor keeps
// Return for its new lines).
Rectangle {
    id: sheet
    required property SkillEditorModel viewModel

    implicitWidth: 560
    implicitHeight: column.implicitHeight + 40
    color: Theme.window
    // The title field takes the focus; Return reaches this sheet from every field but the
    // multi-line editor.
    Keys.onReturnPressed: sheet.viewModel.defaultAction()
    Keys.onEnterPressed: sheet.viewModel.defaultAction()

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: sheet.width - 40
        spacing: 14

        PlainLabel {
            objectName: "heading"
            text: sheet.viewModel.heading
            font.pixelSize: 17  // the second-level title
            font.weight: Font.Bold
        }
        LanguagePicker {
            objectName: "languagePicker"
            Layout.fillWidth: true
            title: sheet.viewModel.languageLabel
            segments: sheet.viewModel.languageSegments
            current: sheet.viewModel.language
            onPicked: value => sheet.viewModel.language = value
        }
        PlainLabel {
            text: sheet.viewModel.titleLabel
            font.pixelSize: Theme.caption
        }
        Basic.TextField {
            id: titleField
            objectName: "titleField"
            Layout.fillWidth: true
            focus: true
            text: sheet.viewModel.title
            font.pixelSize: Theme.body
            color: Theme.primary
            selectByMouse: true
            Accessible.name: sheet.viewModel.titleFieldName
            onTextEdited: sheet.viewModel.title = titleField.text
            background: Rectangle {
                radius: 5
                color: Theme.bar
                border.width: 1
                border.color: titleField.activeFocus ? Theme.accent : Theme.alpha(Theme.secondary, 0.3)
            }
        }
        PlainLabel {
            text: sheet.viewModel.instructionLabel
            font.pixelSize: Theme.caption
        }
        TextBox {
            objectName: "instructionBox"
            Layout.fillWidth: true
            label: sheet.viewModel.instructionLabel
            Layout.preferredHeight: 180
            text: sheet.viewModel.instruction
            onEdited: text => sheet.viewModel.instruction = text
        }
        PlainLabel {
            Layout.fillWidth: true
            text: sheet.viewModel.hintText
            font.pixelSize: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        StatusText {
            objectName: "message"
            Layout.fillWidth: true
            visible: !sheet.viewModel.valid
            text: sheet.viewModel.message
            font.pixelSize: Theme.caption
            color: Theme.red
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            Item { Layout.fillWidth: true }
            PushButton {
                objectName: "cancelButton"
                size: "toolbar"
                text: sheet.viewModel.cancelText
                onClicked: sheet.viewModel.cancel()
            }
            PushButton {
                objectName: "saveButton"
                size: "toolbar"
                kind: "accent"
                text: sheet.viewModel.saveText
                enabled: sheet.viewModel.valid
                onClicked: sheet.viewModel.save()
            }
        }
    }
}
