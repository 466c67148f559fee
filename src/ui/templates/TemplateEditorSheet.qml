pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Templates

// The template editor, 560 wide with a margin of 20: the heading, the language switch, the title
// and the body of that language, category and priority, the recommendation conditions (folded
// until opened), the red message while the copy is not valid, and "取消" and "保存". Return saves
// only while "保存" is enabled (the body editor keeps Return for its new lines).
Rectangle {
    id: sheet
    required property TemplateEditorModel viewModel

    implicitWidth: 560
    implicitHeight: column.implicitHeight + 40
    color: Theme.window
    // The title field takes the focus; Return reaches this sheet from every field but the
    // multi-line editor.
    Keys.onReturnPressed: sheet.viewModel.defaultAction()
    Keys.onEnterPressed: sheet.viewModel.defaultAction()

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: sheet.width - 40
        spacing: 14

        PlainLabel {
            objectName: "heading"
            text: sheet.viewModel.heading
            font.pixelSize: 17  // the second-level title
            font.weight: Font.Bold
        }
        LanguagePicker {
            objectName: "languagePicker"
            Layout.fillWidth: true
            title: sheet.viewModel.languageLabel
            segments: sheet.viewModel.languageSegments
            current: sheet.viewModel.language
            onPicked: value => sheet.viewModel.language = value
        }
        PlainLabel {
            text: sheet.viewModel.titleLabel
            font.pixelSize: Theme.caption
        }
        Basic.TextField {
            id: titleField
            objectName: "titleField"
            Layout.fillWidth: true
            focus: true
            text: sheet.viewModel.title
            font.pixelSize: Theme.body
            color: Theme.primary
            selectByMouse: true
            Accessible.name: sheet.viewModel.titleFieldName
            onTextEdited: sheet.viewModel.title = titleField.text
            background: Rectangle {
                radius: 5
                color: Theme.bar
                border.width: 1
                border.color: titleField.activeFocus ? Theme.accent : Theme.alpha(Theme.secondary, 0.3)
            }
        }
        PlainLabel {
            text: sheet.viewModel.bodyLabel
            font.pixelSize: Theme.caption
        }
        TextBox {
            objectName: "bodyBox"
            Layout.fillWidth: true
            label: sheet.viewModel.bodyLabel
            Layout.preferredHeight: 180
            text: sheet.viewModel.body
            onEdited: text => sheet.viewModel.body = text
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXLarge
            // The picker is 180 wide, or wider when the longest category name needs it in the
            // desktop's font (the box sizes itself to the widest name, open and closed).
            RowLayout {
                id: categoryRow
                Layout.fillWidth: false
                Layout.preferredWidth: Math.max(180, categoryRow.implicitWidth)
                spacing: Theme.spacingSmall
                PlainLabel {
                    text: sheet.viewModel.categoryLabel
                    font.pixelSize: Theme.body
                }
                Basic.ComboBox {
                    id: categoryPicker
                    objectName: "categoryPicker"
                    Accessible.name: sheet.viewModel.categoryLabel
                    Layout.fillWidth: true
                    Layout.minimumWidth: categoryPicker.implicitWidth
                    implicitHeight: 24
                    implicitContentWidthPolicy: Basic.ComboBox.WidestText
                    font.pixelSize: Theme.body
                    model: sheet.viewModel.categories
                    currentIndex: sheet.viewModel.categoryIndex
                    onActivated: index => sheet.viewModel.categoryIndex = index
                }
            }
            PlainLabel {
                objectName: "priorityText"
                text: sheet.viewModel.priorityText
                font.pixelSize: Theme.body
            }
            Row {
                spacing: Theme.spacingTiny
                PushButton {
                    objectName: "priorityDown"
                    size: "toolbar"
                    text: "−"
                    accessibleName: sheet.viewModel.lowerPriorityName
                    enabled: sheet.viewModel.canLowerPriority
                    onClicked: sheet.viewModel.stepPriority(-1)
                }
                PushButton {
                    objectName: "priorityUp"
                    size: "toolbar"
                    text: "+"
                    accessibleName: sheet.viewModel.raisePriorityName
                    enabled: sheet.viewModel.canRaisePriority
                    onClicked: sheet.viewModel.stepPriority(1)
                }
            }
            Item { Layout.fillWidth: true }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            Basic.AbstractButton {
                objectName: "conditionsToggle"
                implicitWidth: conditionsHeader.implicitWidth
                implicitHeight: conditionsHeader.implicitHeight
                onClicked: sheet.viewModel.conditionsOpen = !sheet.viewModel.conditionsOpen
                Keys.onReturnPressed: sheet.viewModel.conditionsOpen = !sheet.viewModel.conditionsOpen
                Keys.onEnterPressed: sheet.viewModel.conditionsOpen = !sheet.viewModel.conditionsOpen
                Accessible.role: Accessible.Button
                Accessible.name: sheet.viewModel.conditionsTitle
                Accessible.checkable: true
                Accessible.checked: sheet.viewModel.conditionsOpen
                contentItem: Item {}
                Row {
                    id: conditionsHeader
                    spacing: Theme.spacingXSmall
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: sheet.viewModel.conditionsOpen ? "chevron.down" : "chevron.right"
                        size: 11
                    }
                    PlainLabel {
                        text: sheet.viewModel.conditionsTitle
                        font.pixelSize: Theme.body
                    }
                }
                background: Item {}
            }
            ColumnLayout {
                objectName: "conditions"
                visible: sheet.viewModel.conditionsOpen
                Layout.fillWidth: true
                Layout.topMargin: 6
                Layout.leftMargin: 15
                spacing: Theme.spacingMedium
                PlainLabel {
                    text: sheet.viewModel.providersLabel
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: Theme.spacingLarge
                    Repeater {
                        model: sheet.viewModel.providerOptions
                        delegate: SmallCheckBox {
                            required property var modelData
                            required property int index
                            objectName: "provider" + index
                            text: modelData.title
                            checked: modelData.ticked
                            onFlipped: on => sheet.viewModel.setProvider(index, on)
                        }
                    }
                }
                PlainLabel {
                    text: sheet.viewModel.phasesLabel
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: Theme.spacingLarge
                    Repeater {
                        model: sheet.viewModel.phaseOptions
                        delegate: SmallCheckBox {
                            required property var modelData
                            required property int index
                            objectName: "phase" + index
                            text: modelData.title
                            checked: modelData.ticked
                            onFlipped: on => sheet.viewModel.setPhase(index, on)
                        }
                    }
                }
                PlainLabel {
                    text: sheet.viewModel.signalsLabel
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: Theme.spacingLarge
                    Repeater {
                        model: sheet.viewModel.signalOptions
                        delegate: SmallCheckBox {
                            required property var modelData
                            required property int index
                            objectName: "signal" + index
                            text: modelData.title
                            checked: modelData.ticked
                            onFlipped: on => sheet.viewModel.setSignal(index, on)
                        }
                    }
                }
            }
        }
        StatusText {
            objectName: "message"
            Layout.fillWidth: true
            visible: !sheet.viewModel.valid
            text: sheet.viewModel.message
            font.pixelSize: Theme.caption
            color: Theme.red
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            Item { Layout.fillWidth: true }
            PushButton {
                objectName: "cancelButton"
                size: "toolbar"
                text: sheet.viewModel.cancelText
                onClicked: sheet.viewModel.cancel()
            }
            PushButton {
                objectName: "saveButton"
                size: "toolbar"
                kind: "accent"
                text: sheet.viewModel.saveText
                enabled: sheet.viewModel.valid
                onClicked: sheet.viewModel.save()
            }
        }
    }
}
