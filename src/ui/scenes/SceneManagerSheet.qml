import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import QtQuick.Window
import Kh.Kit
import Kh.Scenes

// The scene-mode manager: header with the summary and the file actions, the store's error line,
// the grid of cards, the status line; the editor, the import preview and the AI maker open in windows of their own, the
// delete confirmation over the grid. Escape closes the delete confirmation while it is shown, else
// the manager.
Rectangle {
    id: sheet
    required property SceneManagerModel viewModel
    readonly property var texts: viewModel.texts

    color: Theme.window
    focus: true
    Keys.onEscapePressed: {
        if (sheet.viewModel.confirmingDelete)
            sheet.viewModel.cancelDelete()
        else
            sheet.viewModel.done()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 18
            spacing: Theme.spacingRegular
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingTiny
                PlainLabel {
                    text: sheet.texts.title
                    font.pixelSize: Theme.headline + 4
                    font.weight: Font.Bold
                }
                PlainLabel {
                    objectName: "managerSummary"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: sheet.viewModel.summary
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                }
            }
            Item { Layout.fillWidth: true }
            PushButton {
                size: "sheet"
                text: sheet.texts.import
                onClicked: sheet.viewModel.importScenes()
            }
            PushButton {
                size: "sheet"
                text: sheet.texts.exportAll
                onClicked: sheet.viewModel.exportAll()
            }
            PushButton {
                size: "sheet"
                text: sheet.texts.ai
                onClicked: sheet.viewModel.openAIMaker()
            }
            PushButton {
                objectName: "addMode"
                size: "sheet"
                kind: "accent"
                symbol: "plus"
                text: sheet.texts.add
                onClicked: sheet.viewModel.addMode()
            }
            PushButton {
                objectName: "managerDone"
                size: "sheet"
                text: sheet.texts.done
                onClicked: sheet.viewModel.done()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.separator
        }
        PlainLabel {
            objectName: "storeError"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            visible: sheet.viewModel.showsStoreError
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 10
            text: sheet.viewModel.storeError
            font.pixelSize: Theme.caption
            color: Theme.red
            wrapMode: Text.Wrap
        }
        CardGrid {
            id: cards
            objectName: "cardGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 18
            Layout.rightMargin: 4
            Layout.topMargin: 18
            clip: true
            manager: sheet.viewModel
            cards: sheet.viewModel.cards
            Basic.ScrollBar.vertical: Basic.ScrollBar { policy: Basic.ScrollBar.AlwaysOn }
        }
        PlainLabel {
            objectName: "managerMessage"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            visible: sheet.viewModel.message.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 6
            Layout.bottomMargin: 10
            text: sheet.viewModel.message
            font.pixelSize: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }

    // The delete confirmation.
    Rectangle {
        anchors.fill: parent
        visible: sheet.viewModel.confirmingDelete
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea { anchors.fill: parent }
        Rectangle {
            anchors.centerIn: parent
            width: 320
            height: confirm.implicitHeight + 40
            radius: Theme.radiusXLarge
            color: Theme.floatingFill
            border.width: 1
            border.color: Theme.separator
            ColumnLayout {
                id: confirm
                anchors.fill: parent
                anchors.margins: 20
                spacing: Theme.spacingRegular
                PlainLabel {
                    Layout.fillWidth: true
                    text: sheet.texts.deleteTitle
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                }
                // Which mode: its title as its card shows it.
                PlainLabel {
                    objectName: "deleteModeTitle"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: sheet.viewModel.pendingDeleteTitle
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.Medium
                    wrapMode: Text.Wrap
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: sheet.texts.deleteMessage
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    PushButton {
                        size: "sheet"
                        text: sheet.texts.cancel
                        onClicked: sheet.viewModel.cancelDelete()
                    }
                    PushButton {
                        objectName: "confirmDelete"
                        size: "sheet"
                        kind: "destructive"
                        text: sheet.texts.delete
                        onClicked: sheet.viewModel.confirmDelete()
                    }
                }
            }
        }
    }

    SheetWindow {
        content: sheet.viewModel.editor
        source: "SceneEditorSheet.qml"
        width: 720
        height: 760
        minimumWidth: 650
        minimumHeight: 620
        onCloseAsked: sheet.viewModel.editor.cancel()
    }
    SheetWindow {
        content: sheet.viewModel.preview
        source: "ImportPreviewSheet.qml"
        width: 560
        height: 430
        minimumWidth: 560
        minimumHeight: 430
        onCloseAsked: sheet.viewModel.preview.cancel()
    }
    SheetWindow {
        content: sheet.viewModel.aiMaker
        source: "AIMakerSheet.qml"
        width: 610
        height: 330
        minimumWidth: 610
        minimumHeight: 330
        onCloseAsked: sheet.viewModel.aiMaker.done()
    }
}
