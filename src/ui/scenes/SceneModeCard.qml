import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Scenes

// One mode of the manager's grid: the switch, the title with the built-in badge, the device
// menu as a small dark screen, the bound applications, and the mode's actions; as tall as they are.
Rectangle {
    id: card
    objectName: "sceneModeCard"
    required property string modeId
    required property string title
    required property var lines
    required property bool builtIn
    required property bool modeEnabled
    required property string applications
    property SceneManagerModel manager: null
    readonly property var texts: manager !== null ? manager.texts : ({})

    implicitHeight: column.implicitHeight + 28
    radius: 14
    color: Theme.panelFill
    border.width: 1
    border.color: Theme.panelStroke
    opacity: card.modeEnabled ? 1 : 0.62

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 14
        spacing: Theme.spacingRegular

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            Basic.AbstractButton {
                id: toggle
                objectName: "enabledSwitch"
                checkable: true
                checked: card.modeEnabled
                implicitWidth: 32
                implicitHeight: 18
                onToggled: card.manager.setEnabled(card.modeId, checked)
                background: Rectangle {
                    radius: height / 2
                    color: toggle.checked ? Theme.accent : Theme.alpha(Theme.primary, 0.18)
                    Rectangle {
                        width: 14
                        height: 14
                        radius: 7
                        y: 2
                        x: toggle.checked ? parent.width - width - 2 : 2
                        color: "white"
                    }
                }
                contentItem: Item {}
            }
            PlainLabel {
                objectName: "cardTitle"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: card.title
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Chip {
                visible: card.builtIn
                text: card.texts.builtIn ?? ""
                pixelSize: Theme.caption2
                hPad: 6
                vPad: 2
                color: Theme.alpha(Theme.accent, 0.14)
                textColor: Theme.accent
            }
            IconButton {
                symbol: "arrow.up"
                onClicked: card.manager.move(card.modeId, -1)
            }
            IconButton {
                symbol: "arrow.down"
                onClicked: card.manager.move(card.modeId, 1)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(126, screen.implicitHeight + 24)
            radius: Theme.radiusXLarge
            color: Qt.rgba(0, 0, 0, 0.72)
            ColumnLayout {
                id: screen
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 12
                spacing: 7
                Repeater {
                    model: card.lines
                    delegate: PlainLabel {
                        required property string modelData
                        Layout.fillWidth: true
                        text: modelData.length > 0 ? modelData : "—"
                        color: modelData.length > 0 ? "white" : Qt.rgba(1, 1, 1, 0.55)
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Qt.rgba(1, 1, 1, 0.25)
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: card.texts.footer ?? ""
                    color: Qt.rgba(1, 1, 1, 0.55)
                    font.pixelSize: Theme.caption2
                    elide: Text.ElideRight
                }
            }
        }

        PlainLabel {
            objectName: "cardApps"
            Layout.fillWidth: true
            text: card.applications
            font.pixelSize: Theme.caption
            color: Theme.secondary
            elide: Text.ElideRight
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            Flow {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall
                PushButton {
                    size: "sheetSmall"
                    text: card.texts.edit ?? ""
                    onClicked: card.manager.edit(card.modeId)
                }
                PushButton {
                    size: "sheetSmall"
                    text: card.texts.duplicate ?? ""
                    onClicked: card.manager.duplicate(card.modeId)
                }
                PushButton {
                    size: "sheetSmall"
                    text: card.texts.export ?? ""
                    onClicked: card.manager.exportMode(card.modeId)
                }
                PushButton {
                    size: "sheetSmall"
                    visible: card.builtIn
                    text: card.texts.restore ?? ""
                    onClicked: card.manager.restore(card.modeId)
                }
            }
            PushButton {
                objectName: "deleteMode"
                size: "sheetSmall"
                kind: "destructive"
                visible: !card.builtIn
                text: card.texts.delete ?? ""
                onClicked: card.manager.requestDelete(card.modeId)
            }
        }
    }
}
