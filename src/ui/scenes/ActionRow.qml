import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Scenes

// One input of the editor: its name, the action picker, and the shortcut field or the application
// chooser.
Item {
    id: row
    required property SceneModeEditorModel editor
    required property int index
    required property string input
    required property int choice
    required property string kind
    required property string label
    readonly property var texts: editor.texts

    implicitHeight: 40
    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 7
        anchors.bottomMargin: 7
        spacing: Theme.spacingRegular
        PlainLabel {
            Layout.preferredWidth: 105
            Layout.minimumWidth: 105
            text: row.input
            elide: Text.ElideRight
        }
        Basic.ComboBox {
            objectName: "actionPicker"
            Layout.fillWidth: true
            Layout.preferredHeight: 26
            model: row.editor.choiceLabels
            currentIndex: row.choice
            displayText: currentIndex < 0 ? "" : currentText
            font.pixelSize: Theme.body
            onActivated: function (i) { row.editor.choose(row.index, row.editor.choiceTags[i]) }
        }
        ShortcutField {
            visible: row.kind === "keyStroke"
            Layout.preferredWidth: 145
            Layout.preferredHeight: 26
            label: row.label
            armedText: row.texts.pressShortcut
            onCaptured: function (keyCode, modifiers) { row.editor.setShortcut(row.index, keyCode, modifiers) }
        }
        Basic.ComboBox {
            objectName: "appChooser"
            visible: row.kind === "activateApp"
            Layout.preferredWidth: 160
            Layout.preferredHeight: 26
            model: row.editor.applicationNames
            currentIndex: -1
            displayText: row.label
            font.pixelSize: Theme.body
            onActivated: function (i) { row.editor.setActionApplication(row.index, i) }
        }
    }
}
