import QtQuick
import QtQuick.Layouts
import Kh.Kit
import Kh.Scenes

// The device tab's scene-mode panel: the enabled count, how D reaches the modes, the firmware
// hint, and the button that opens the manager in a window of its own.
Item {
    id: section
    required property SceneBindingSectionModel viewModel
    readonly property var texts: viewModel.texts
    implicitHeight: row.implicitHeight
    implicitWidth: row.implicitWidth

    RowLayout {
        id: row
        width: parent.width
        spacing: Theme.spacingLarge
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXSmall
            PlainLabel {
                objectName: "sceneSummary"
                Layout.fillWidth: true
                text: section.viewModel.summary
                font.pixelSize: Theme.subheadline
                font.weight: Font.Medium
                wrapMode: Text.Wrap
            }
            PlainLabel {
                Layout.fillWidth: true
                text: section.texts.usage
                font.pixelSize: Theme.caption
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "firmwareHint"
                Layout.fillWidth: true
                visible: section.viewModel.showsFirmwareHint
                text: section.texts.firmwareHint
                font.pixelSize: Theme.caption
                color: Theme.orange
                wrapMode: Text.Wrap
            }
        }
        PushButton {
            objectName: "manageScenes"
            size: "sheet"
            text: section.texts.manage
            onClicked: section.viewModel.openManager()
        }
    }

    SheetWindow {
        content: section.viewModel.manager
        source: "SceneManagerSheet.qml"
        title: section.texts.manage
        width: 880
        height: 680
        minimumWidth: 760
        minimumHeight: 560
        onCloseAsked: section.viewModel.manager.done()
    }
}
