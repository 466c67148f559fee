import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Scenes

// The import confirmation (560 × 430): how many user modes a file adds, each with its title,
// applications, action count, every input with its derived label, and the applications that stay
// bound where they are.
Rectangle {
    id: sheet
    required property SceneImportPreviewModel viewModel
    readonly property var texts: viewModel.texts

    color: Theme.window

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14
        PlainLabel {
            text: sheet.texts.title
            font.pixelSize: Theme.headline + 4
            font.weight: Font.Bold
        }
        PlainLabel {
            objectName: "previewSummary"
            Layout.fillWidth: true
            text: sheet.viewModel.summary
            font.pixelSize: Theme.subheadline
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        Basic.ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            ColumnLayout {
                width: scroll.availableWidth
                spacing: Theme.spacingSmall
                Repeater {
                    model: sheet.viewModel.rows
                    delegate: ColumnLayout {
                        id: previewRow
                        required property string title
                        required property string applications
                        required property string actions
                        required property var inputs
                        required property string dropped
                        Layout.fillWidth: true
                        Layout.topMargin: 3
                        Layout.bottomMargin: 3
                        spacing: 3
                        PlainLabel {
                            Layout.fillWidth: true
                            text: previewRow.title
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                        }
                        PlainLabel {
                            Layout.fillWidth: true
                            text: previewRow.applications
                            font.pixelSize: Theme.caption
                            color: Theme.secondary
                            elide: Text.ElideRight
                        }
                        PlainLabel {
                            Layout.fillWidth: true
                            text: previewRow.actions
                            font.pixelSize: Theme.caption2
                            color: Theme.secondary
                        }
                        Repeater {
                            model: previewRow.inputs
                            delegate: PlainLabel {
                                required property string modelData
                                Layout.fillWidth: true
                                Layout.leftMargin: 10
                                text: modelData
                                font.pixelSize: Theme.caption2
                                color: Theme.secondary
                                elide: Text.ElideRight
                            }
                        }
                        PlainLabel {
                            visible: previewRow.dropped.length > 0
                            Layout.fillWidth: true
                            text: previewRow.dropped
                            font.pixelSize: Theme.caption2
                            color: Theme.orange
                            wrapMode: Text.Wrap
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 1
                            color: Theme.separator
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            PushButton {
                size: "sheet"
                text: sheet.texts.cancel
                onClicked: sheet.viewModel.cancel()
            }
            PushButton {
                objectName: "confirmImport"
                size: "sheet"
                kind: "accent"
                enabled: sheet.viewModel.canConfirm
                text: sheet.texts.confirm
                onClicked: sheet.viewModel.confirm()
            }
        }
    }
}
