import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Kh.Kit
import Kh.Templates

// The prompt template block of the laboratory page: the hint and the count line, then
// "管理模板". The manager sheet is a window of its own (at least 720 × 560) in front of the page
// while the view model shows it.
Item {
    id: section
    required property TemplateSectionModel viewModel

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacingLarge
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXSmall
            PlainLabel {
                objectName: "hint"
                Layout.fillWidth: true
                text: section.viewModel.hintText
                font.pixelSize: Theme.caption
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "count"
                text: section.viewModel.countText
                font.pixelSize: Theme.caption2
                color: Theme.tertiary
            }
        }
        PushButton {
            objectName: "manageButton"
            size: "toolbar"
            text: section.viewModel.manageText
            onClicked: section.viewModel.openManager()
        }
    }

    Window {
        id: managerWindow
        readonly property TemplateManagerModel manager: section.viewModel.manager
        transientParent: section.Window.window
        modality: Qt.WindowModal
        flags: Qt.Dialog
        WindowFit { window: managerWindow }
        WindowFocus { window: managerWindow }
        title: managerWindow.manager ? managerWindow.manager.titleText : ""
        visible: managerWindow.manager !== null
        color: Theme.window
        width: 760
        height: 600
        minimumWidth: 720
        minimumHeight: 560
        onClosing: section.viewModel.closeManager()

        // The sheet is made for each view model and dropped with it.
        function load() {
            if (managerWindow.manager)
                managerLoader.setSource(Qt.resolvedUrl("TemplateManagerSheet.qml"), {"viewModel": managerWindow.manager})
            else
                managerLoader.source = ""
        }
        onManagerChanged: managerWindow.load()
        Component.onCompleted: managerWindow.load()

        Loader {
            id: managerLoader
            anchors.fill: parent
            focus: true
            // Escape that nothing inside took (an open list, an editor in front) closes this window.
            Keys.onEscapePressed: section.viewModel.closeManager()
        }
    }
}
