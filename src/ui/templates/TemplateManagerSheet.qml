pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Kh.Kit
import Kh.Templates

// The template manager sheet: the header with "添加模板" and "完成" (also the Return key), a
// divider, and the cards. While the view model holds an editor, the editor sheet is shown as a
// window of its own in front of this one.
Rectangle {
    id: sheet
    required property TemplateManagerModel viewModel

    implicitWidth: 720
    implicitHeight: 560
    color: Theme.window
    focus: true
    Keys.onReturnPressed: sheet.viewModel.done()
    Keys.onEnterPressed: sheet.viewModel.done()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        SheetHeader {
            Layout.fillWidth: true
            title: sheet.viewModel.titleText
            subtitle: sheet.viewModel.subtitleText
            addText: sheet.viewModel.addText
            doneText: sheet.viewModel.doneText
            errorText: sheet.viewModel.errorText
            announcement: sheet.viewModel.announcement
            onAdd: sheet.viewModel.add()
            onDone: sheet.viewModel.done()
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.separator
        }
        CardGridView {
            id: grid
            objectName: "cardGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: sheet.viewModel.cards
            delegate: TemplateCard {
                grid: grid
                width: grid.cellWidth - 12
                height: grid.cardHeight
                viewModel: sheet.viewModel
            }
        }
    }

    Window {
        id: editorWindow
        readonly property TemplateEditorModel editor: sheet.viewModel.editor
        transientParent: sheet.Window.window
        modality: Qt.WindowModal
        flags: Qt.Dialog
        WindowFit { window: editorWindow }
        WindowFocus { window: editorWindow }
        title: editorWindow.editor ? editorWindow.editor.heading : ""
        visible: editorWindow.editor !== null
        color: Theme.window
        width: 560
        minimumWidth: 560
        maximumWidth: 560
        // As high as the sheet's content, its footer always inside: a message line that appears
        // makes the window taller. The limits are widened before the height is asked for and
        // narrowed after it: the window manager holds a window to the limits it was last told.
        readonly property int contentHeight: editorLoader.item ? editorLoader.implicitHeight : 480
        function fitContent() {
            const h = editorWindow.contentHeight
            if (h > editorWindow.maximumHeight) {
                editorWindow.maximumHeight = h
                editorWindow.height = h
                editorWindow.minimumHeight = h
            } else {
                editorWindow.minimumHeight = h
                editorWindow.height = h
                editorWindow.maximumHeight = h
            }
        }
        onContentHeightChanged: editorWindow.fitContent()
        height: 480
        minimumHeight: 480
        maximumHeight: 480
        onClosing: sheet.viewModel.closeEditor()

        // The sheet is made for each view model and dropped with it.
        function load() {
            if (editorWindow.editor)
                editorLoader.setSource(Qt.resolvedUrl("TemplateEditorSheet.qml"), {"viewModel": editorWindow.editor})
            else
                editorLoader.source = ""
        }
        onEditorChanged: editorWindow.load()
        Component.onCompleted: editorWindow.load()

        Loader {
            id: editorLoader
            anchors.fill: parent
            focus: true
            // Escape that nothing inside took (an open list, an editor in front) closes this window.
            Keys.onEscapePressed: sheet.viewModel.closeEditor()
        }
    }
}
