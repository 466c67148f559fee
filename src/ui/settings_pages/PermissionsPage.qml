import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.SettingsPages

// The permissions page: five rows (dot, label, status, button) and, after a button that found no
// settings panel, what to do instead; then the ways the hotkey and typing take in this session
// with what the user must do. The answers are read off the main thread by PermissionsPageModel;
// showing the page asks them again.
Flickable {
    id: page
    required property PermissionsPageModel viewModel

    // One way (hotkey or typing): dot and label, then the way's name and what it means.
    component WayBlock: ColumnLayout {
        id: block
        property string name
        property color dot
        property string label
        property string way
        property string note
        Layout.fillWidth: true
        spacing: Theme.spacingTiny
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingLarge
            Dot {
                size: 8
                color: block.dot
            }
            InfoLabel {
                text: block.label
                font.pixelSize: Theme.subheadline
            }
        }
        InfoLabel {
            objectName: block.name + "Way"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            text: block.way
            font.pixelSize: Theme.caption
            wrapMode: Text.Wrap
        }
        InfoLabel {
            objectName: block.name + "Note"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            text: block.note
            font.pixelSize: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 28
    // The settings pages' layout: a visible scroll bar, the column inset 8 at the sides and 14
    // at top and bottom, at most 500 wide.
    Basic.ScrollBar.vertical: Basic.ScrollBar { policy: Basic.ScrollBar.AlwaysOn }
    boundsBehavior: Flickable.StopAtBounds
    FocusInView { flickable: page }
    Component.onCompleted: viewModel.refresh()

    ColumnLayout {
        id: column
        objectName: "pageColumn"
        x: 8
        y: 14
        width: Math.min(500, page.width - 16)
        spacing: Theme.spacingXLarge

        SettingsSection {
            symbol: "lock.shield"
            title: page.viewModel.title
            contentSpacing: 10

            Repeater {
                model: page.viewModel.rows
                onItemAdded: function (index, item) {
                    item.opened.connect(() => page.viewModel.openSettings(index))
                }
                delegate: RowLayout {
                    id: permissionRow
                    signal opened()
                    required property string label
                    required property string status
                    required property color dotColor
                    required property string button
                    required property string buttonName
                    Layout.fillWidth: true
                    Layout.minimumHeight: 34
                    spacing: Theme.spacingLarge
                    Dot {
                        size: 8
                        color: permissionRow.dotColor
                    }
                    PlainLabel {
                        objectName: "permissionLabel"
                        text: permissionRow.label
                        font.pixelSize: Theme.subheadline
                    }
                    Item { Layout.fillWidth: true }
                    PlainLabel {
                        objectName: "permissionStatus"
                        text: permissionRow.status
                        font.pixelSize: Theme.caption
                        color: Theme.secondary
                        horizontalAlignment: Text.AlignRight
                        Layout.minimumWidth: Math.max(58, implicitWidth)
                        Layout.preferredWidth: Math.max(58, implicitWidth)
                    }
                    PushButton {
                        objectName: "openSettingsButton"
                        text: permissionRow.button
                        accessibleName: permissionRow.buttonName
                        onClicked: permissionRow.opened()
                    }
                }
            }
            StatusText {
                objectName: "settingsNote"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.viewModel.settingsNote
                font.pixelSize: Theme.caption
                color: Theme.orange
                wrapMode: Text.Wrap
            }
        }

        SettingsSection {
            objectName: "inputWaysSection"
            visible: page.viewModel.showInputWays
            symbol: "keyboard"
            title: page.viewModel.inputWaysTitle
            contentSpacing: 10

            InfoLabel {
                objectName: "sessionLine"
                Layout.fillWidth: true
                text: page.viewModel.sessionLine
                font.pixelSize: Theme.caption
                color: Theme.secondary
                elide: Text.ElideRight
            }
            WayBlock {
                name: "hotkey"
                dot: page.viewModel.hotkeyDotColor
                label: page.viewModel.hotkeyWayLabel
                way: page.viewModel.hotkeyWay
                note: page.viewModel.hotkeyNote
            }
            WayBlock {
                name: "typing"
                dot: page.viewModel.typingDotColor
                label: page.viewModel.typingWayLabel
                way: page.viewModel.typingWay
                note: page.viewModel.typingNote
            }
            Repeater {
                model: page.viewModel.todo
                delegate: WarningRow {
                    required property string modelData
                    objectName: "inputTodo"
                    title: modelData
                }
            }
            // Where the desktop gives no shortcut: the command to bind, with its copy button.
            RowLayout {
                objectName: "permissionsToggleCommand"
                Layout.fillWidth: true
                visible: page.viewModel.showToggleCommand
                spacing: Theme.spacingMedium
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: command.implicitHeight + 10
                    radius: 5
                    color: Theme.alpha(Theme.primary, 0.06)
                    TextEdit {
                        id: command
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        verticalAlignment: TextEdit.AlignVCenter
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        text: page.viewModel.toggleCommand
                        font.family: "monospace"
                        font.pixelSize: Theme.caption
                        color: Theme.primary
                    }
                }
                PushButton {
                    objectName: "copyPermissionsToggleCommand"
                    text: page.viewModel.copyLabel
                    onClicked: page.viewModel.copyToggleCommand()
                }
            }
        }
    }
}
