import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Kh.Kit
import Kh.Templates

// The input-assistant skill block of the laboratory page: four hints with their symbols, a
// divider, then the explanation with the count line and "管理技能". The manager sheet is a window
// of its own (at least 720 × 560) in front of the page while the view model shows it.
Item {
    id: section
    required property SkillSectionModel viewModel

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.spacingRegular
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5
            Repeater {
                model: section.viewModel.hints
                delegate: RowLayout {
                    id: hintRow
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: Theme.spacingSmall
                    Item {
                        Layout.preferredWidth: 14
                        Layout.preferredHeight: 14
                        Symbol {
                            anchors.centerIn: parent
                            name: hintRow.modelData.symbol
                            size: 12
                        }
                    }
                    PlainLabel {
                        Layout.fillWidth: true
                        text: hintRow.modelData.text
                        font.pixelSize: Theme.caption
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.separator
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingLarge
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXSmall
                PlainLabel {
                    objectName: "explanation"
                    Layout.fillWidth: true
                    text: section.viewModel.explanationText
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
    }

    Window {
        id: managerWindow
        readonly property SkillManagerModel manager: section.viewModel.manager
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
                managerLoader.setSource(Qt.resolvedUrl("SkillManagerSheet.qml"), {"viewModel": managerWindow.manager})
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
