import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Scenes

// One text of the device menu (a row of the editor's `copyFields`): label, field and byte counter
// (red above the limit). The field is filled when the shown language changes, never while the user
// types.
RowLayout {
    id: textRow
    required property SceneModeEditorModel editor
    required property int index
    required property string label
    required property string counter
    required property bool overLimit
    readonly property int language: editor.language
    readonly property string value: index === 0 ? editor.title : editor.lines[index - 1]

    spacing: Theme.spacingMedium
    onLanguageChanged: field.text = value
    PlainLabel {
        Layout.preferredWidth: 50
        Layout.minimumWidth: 50
        horizontalAlignment: Text.AlignRight
        text: textRow.label
        elide: Text.ElideRight
    }
    Basic.TextField {
        id: field
        objectName: "copyField" + textRow.index
        Layout.fillWidth: true
        Layout.preferredHeight: 28
        font.pixelSize: Theme.body
        Component.onCompleted: text = textRow.value
        onTextEdited: {
            if (textRow.index === 0)
                textRow.editor.setTitle(text)
            else
                textRow.editor.setLine(textRow.index - 1, text)
        }
    }
    PlainLabel {
        objectName: "counter" + textRow.index
        Layout.preferredWidth: 44
        Layout.minimumWidth: 44
        horizontalAlignment: Text.AlignRight
        text: textRow.counter
        font.family: "monospace"
        font.pixelSize: Theme.caption2
        color: textRow.overLimit ? Theme.red : Theme.secondary
    }
}
