pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Scenes

// The scene-mode editor: the device menu texts per device language with their byte counters, the
// ten input actions, and the bound applications. Nothing reaches the store before "保存".
Rectangle {
    id: sheet
    required property SceneModeEditorModel viewModel
    readonly property var texts: viewModel.texts

    color: Theme.window

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 18
            spacing: Theme.spacingRegular
            PlainLabel {
                Layout.fillWidth: true
                text: sheet.texts.header
                font.pixelSize: Theme.headline + 4
                font.weight: Font.Bold
            }
            PushButton {
                size: "sheet"
                text: sheet.texts.cancel
                onClicked: sheet.viewModel.cancel()
            }
            PushButton {
                objectName: "saveMode"
                size: "sheet"
                kind: "accent"
                text: sheet.texts.save
                onClicked: sheet.viewModel.save()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.separator
        }
        Basic.ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            Basic.ScrollBar.vertical.policy: Basic.ScrollBar.AlwaysOn

            ColumnLayout {
                x: 18
                y: 18
                width: scroll.availableWidth - 36
                spacing: 18

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingRegular
                    PlainLabel { text: sheet.texts.language }
                    SegmentedControl {
                        objectName: "languagePicker"
                        Layout.fillWidth: true
                        model: [{title: "English", value: 0}, {title: "简体中文", value: 1},
                                {title: "繁體中文", value: 2}]
                        current: sheet.viewModel.language
                        onPicked: function (value) { sheet.viewModel.language = value }
                    }
                }

                GroupBox {
                    Layout.fillWidth: true
                    title: sheet.texts.menu
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacingRegular
                        Repeater {
                            model: sheet.viewModel.copyFields
                            delegate: CopyFieldRow {
                                Layout.fillWidth: true
                                editor: sheet.viewModel
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: Theme.spacingXSmall
                            Symbol { name: "lock.fill"; size: 11; tint: Theme.secondary }
                            PlainLabel {
                                Layout.fillWidth: true
                                text: sheet.texts.lockNote
                                font.pixelSize: Theme.caption
                                color: Theme.secondary
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }

                GroupBox {
                    Layout.fillWidth: true
                    title: sheet.texts.actions
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Repeater {
                            model: sheet.viewModel.actionRows
                            delegate: ColumnLayout {
                                id: actionPlace
                                required property int index
                                required property string input
                                required property int choice
                                required property string kind
                                required property string label
                                Layout.fillWidth: true
                                spacing: 0
                                // A separator above every row but the first.
                                Rectangle {
                                    visible: actionPlace.index > 0
                                    Layout.fillWidth: true
                                    Layout.preferredHeight: 1
                                    color: Theme.separator
                                }
                                ActionRow {
                                    Layout.fillWidth: true
                                    editor: sheet.viewModel
                                    index: actionPlace.index
                                    input: actionPlace.input
                                    choice: actionPlace.choice
                                    kind: actionPlace.kind
                                    label: actionPlace.label
                                }
                            }
                        }
                    }
                }

                GroupBox {
                    Layout.fillWidth: true
                    title: sheet.texts.apps
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacingMedium
                        Repeater {
                            model: sheet.viewModel.bindingRows
                            delegate: BindingRow {
                                Layout.fillWidth: true
                            }
                            onItemAdded: function (index, item) {
                                item.removeAsked.connect(sheet.viewModel.removeBinding)
                            }
                        }
                        Basic.ComboBox {
                            objectName: "addApp"
                            Layout.preferredWidth: 200
                            Layout.preferredHeight: 26
                            model: sheet.viewModel.applicationNames
                            currentIndex: -1
                            displayText: sheet.texts.addApp
                            font.pixelSize: Theme.body
                            onActivated: function (i) { sheet.viewModel.addBinding(i) }
                        }
                    }
                }

                PlainLabel {
                    objectName: "validationMessage"
                    visible: sheet.viewModel.validationMessage.length > 0
                    Layout.fillWidth: true
                    text: sheet.viewModel.validationMessage
                    font.pixelSize: Theme.caption
                    color: Theme.red
                    wrapMode: Text.Wrap
                }
                Item { Layout.preferredHeight: 18 }
            }
        }
    }
}
