import QtQuick
import QtQuick.Layouts
import Kh.Kit
import Kh.SettingsPages

// The permissions page: five rows (dot, label, status, button). The answers are read off the main
// thread by PermissionsPageModel; showing the page asks them again.
Flickable {
    id: page
    required property PermissionsPageModel viewModel

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 40
    boundsBehavior: Flickable.StopAtBounds
    Component.onCompleted: viewModel.refresh()

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: page.width - 40
        spacing: 16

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
                    Layout.fillWidth: true
                    Layout.minimumHeight: 34
                    spacing: 12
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
                    SmallButton {
                        text: permissionRow.button
                        onClicked: permissionRow.opened()
                    }
                }
            }
        }
    }
}
