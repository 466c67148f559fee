import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Scenes

// The AI prompt maker (610 × 330): the user's wish, copied as a self-contained instruction.
Rectangle {
    id: sheet
    required property SceneAIMakerModel viewModel
    readonly property var texts: viewModel.texts

    color: Theme.window

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14
        PlainLabel {
            text: sheet.texts.title
            font.pixelSize: Theme.headline + 4
            font.weight: Font.Bold
        }
        PlainLabel {
            Layout.fillWidth: true
            text: sheet.texts.explanation
            font.pixelSize: Theme.subheadline
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 110
            radius: Theme.radiusLarge
            color: Theme.bar
            border.width: 1
            border.color: Theme.alpha(Theme.secondary, 0.3)
            Basic.ScrollView {
                anchors.fill: parent
                anchors.margins: 4
                Basic.TextArea {
                    objectName: "request"
                    text: sheet.viewModel.request
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font.pixelSize: Theme.body
                    background: null
                    onTextChanged: sheet.viewModel.request = text
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            PushButton {
                objectName: "copyInstruction"
                size: "sheet"
                kind: "accent"
                enabled: sheet.viewModel.canCopy
                text: sheet.texts.copy
                onClicked: sheet.viewModel.copyInstruction()
            }
            PushButton {
                size: "sheet"
                text: sheet.texts.import
                onClicked: sheet.viewModel.importGenerated()
            }
            Item { Layout.fillWidth: true }
            PushButton {
                size: "sheet"
                text: sheet.texts.done
                onClicked: sheet.viewModel.done()
            }
        }
    }
}
