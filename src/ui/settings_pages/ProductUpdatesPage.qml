import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.SettingsPages

// The product updates page: the icon, the name and version, the update row by the manager's state,
// the install instruction for a verified file, the note and the website link. Every rule is in
// ProductUpdatesPageModel.
Flickable {
    id: page
    required property ProductUpdatesPageModel viewModel

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 28
    // The settings pages' layout: a visible scroll bar, the column inset 8 at the sides and 14
    // at top and bottom, at most 500 wide.
    Basic.ScrollBar.vertical: Basic.ScrollBar { policy: Basic.ScrollBar.AlwaysOn }
    boundsBehavior: Flickable.StopAtBounds
    FocusInView { flickable: page }

    ColumnLayout {
        id: column
        objectName: "pageColumn"
        x: 8
        y: 14
        width: Math.min(500, page.width - 16)
        spacing: 18

        Image {
            Layout.fillWidth: true
            Layout.preferredHeight: 96
            source: "qrc:/kh/ui/settings_pages/kestreliahost.svg"
            fillMode: Image.PreserveAspectFit
            Accessible.ignored: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            InfoLabel {
                objectName: "productName"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: page.viewModel.productName
                font.pixelSize: 26
                font.weight: Font.DemiBold
            }
            InfoLabel {
                objectName: "versionLine"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: page.viewModel.versionLine
                font.pixelSize: 22
                font.weight: Font.Medium
                color: Theme.secondary
            }
        }
        SettingsPanel {
            spacing: Theme.spacingRegular
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall
                RowLayout {
                    Layout.fillWidth: true
                    Layout.minimumHeight: 24
                    spacing: Theme.spacingRegular
                    Symbol {
                        name: "arrow.down.circle"
                        tint: Theme.secondary
                        size: 14
                    }
                    StatusText {
                        objectName: "updateStatus"
                        Layout.fillWidth: !page.viewModel.showProgress
                        text: page.viewModel.statusText
                        font.pixelSize: Theme.subheadline
                        color: page.viewModel.statusIsFailure ? Theme.orange : Theme.primary
                        wrapMode: Text.Wrap
                    }
                    BusyIndicator {
                        visible: page.viewModel.showSpinner
                        running: visible
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                    }
                    ProgressBar {
                        visible: page.viewModel.showProgress
                        from: 0
                        to: 1.0
                        value: page.viewModel.progress
                        Layout.preferredWidth: 120
                    }
                    PlainLabel {
                        objectName: "updatePercent"
                        visible: page.viewModel.showProgress
                        text: page.viewModel.percentText
                        font.pixelSize: Theme.caption
                        color: Theme.secondary
                    }
                    Item {
                        Layout.fillWidth: true
                        visible: page.viewModel.showProgress || page.viewModel.showSpinner
                    }
                    TopSlot {
                        PushButton {
                            objectName: "updateButton"
                            visible: page.viewModel.buttonText.length > 0
                            text: page.viewModel.buttonText
                            onClicked: page.viewModel.pressButton()
                        }
                    }
                }
                InfoLabel {
                    objectName: "installHint"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: page.viewModel.installHint
                    font.pixelSize: Theme.subheadline
                    wrapMode: Text.Wrap
                }
                InfoLabel {
                    objectName: "updateNote"
                    Layout.fillWidth: true
                    text: page.viewModel.note
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
            }
            RowLayout {
                spacing: Theme.spacingSmall
                Symbol {
                    name: "globe"
                    tint: Theme.secondary
                    size: 13
                }
                PlainLabel {
                    objectName: "website"
                    text: page.viewModel.websiteTitle
                    font.pixelSize: Theme.subheadline
                    color: Theme.accent
                    font.underline: websiteArea.containsMouse
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    Accessible.onPressAction: page.viewModel.openWebsite()
                    // Reached with Tab like a button, opened with Space or Return.
                    activeFocusOnTab: true
                    Keys.onReturnPressed: page.viewModel.openWebsite()
                    Keys.onEnterPressed: page.viewModel.openWebsite()
                    Keys.onSpacePressed: page.viewModel.openWebsite()
                    FocusRing {
                        objectName: "focusRing"
                        shown: parent.activeFocus
                        radius: Theme.radiusSmall
                    }
                    MouseArea {
                        id: websiteArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: page.viewModel.openWebsite()
                    }
                }
            }
        }
    }
}
