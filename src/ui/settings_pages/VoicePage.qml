import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.SettingsPages

// The voice page: the engine choice, the processing switches with the recognition boost, the
// proofreading warning and the custom hotwords, then the cloud section or the local engine
// section. Every rule is in VoicePageModel; this file lays it out.
Flickable {
    id: page
    required property VoicePageModel viewModel

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 28
    // The settings pages' layout: a visible scroll bar, the column inset 8 at the sides and 14
    // at top and bottom, at most 500 wide.
    Basic.ScrollBar.vertical: Basic.ScrollBar { policy: Basic.ScrollBar.AlwaysOn }
    boundsBehavior: Flickable.StopAtBounds
    FocusInView { flickable: page }
    Component.onCompleted: viewModel.pageShown()

    ColumnLayout {
        id: column
        objectName: "pageColumn"
        x: 8
        y: 14
        width: Math.min(500, page.width - 16)
        spacing: Theme.spacingXLarge

        SettingsSection {
            symbol: "mic"
            title: page.viewModel.inputTitle

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXLarge
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingXSmall
                    PlainLabel {
                        Layout.fillWidth: true
                        text: page.viewModel.engineTitle
                        font.pixelSize: Theme.subheadline
                        elide: Text.ElideRight
                    }
                    PlainLabel {
                        Layout.fillWidth: true
                        text: page.viewModel.engineDetail
                        font.pixelSize: Theme.caption
                        color: Theme.tertiary
                        wrapMode: Text.Wrap
                    }
                }
                SettingsSegmentedControl {
                    objectName: "engineControl"
                    groupName: page.viewModel.engineTitle
                    controlWidth: 228
                    options: page.viewModel.engineOptions
                    selection: page.viewModel.engine
                    onPicked: function (value) { page.viewModel.chooseEngine(value) }
                }
            }
            WarningRow {
                objectName: "noRecogniser"
                visible: page.viewModel.showNoRecogniser
                title: page.viewModel.noRecogniserTitle
                detail: page.viewModel.noRecogniserDetail
                Accessible.role: Accessible.StaticText
                Accessible.name: title
                Accessible.description: detail
            }
        }

        SettingsSection {
            symbol: "text.bubble"
            title: page.viewModel.processingTitle
            contentSpacing: 12

            SettingsSwitchRow {
                objectName: "punctuationSwitch"
                title: page.viewModel.punctuationTitle
                detail: page.viewModel.punctuationDetail
                isOn: page.viewModel.punctuationOn
                onToggled: function (isOn) { page.viewModel.setPunctuationOn(isOn) }
            }
            SettingsSwitchRow {
                id: itnRow
                title: page.viewModel.itnTitle
                detail: page.viewModel.itnDetail
                isOn: page.viewModel.itnOn
                onToggled: function (isOn) { page.viewModel.setItnOn(isOn) }
                HoverHandler { id: itnHover }
                ToolTip.visible: itnHover.hovered
                ToolTip.delay: 600
                ToolTip.text: page.viewModel.itnTooltip
            }

            // The recognition boost: description with the learned count, the clear button, the switch.
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXLarge
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    PlainLabel {
                        Layout.fillWidth: true
                        text: page.viewModel.boostTitle
                        font.pixelSize: Theme.subheadline
                        wrapMode: Text.Wrap
                    }
                    PlainLabel {
                        objectName: "boostDescription"
                        Layout.fillWidth: true
                        text: page.viewModel.boostDescription
                        font.pixelSize: Theme.caption
                        color: Theme.tertiary
                        wrapMode: Text.Wrap
                    }
                }
                TopSlot {
                    RowLayout {
                        spacing: Theme.spacingRegular
                        IconButton {
                            objectName: "clearBoost"
                            visible: page.viewModel.showClearBoost
                            symbol: "trash"
                            symbolSize: 12
                            help: page.viewModel.clearBoostTooltip
                            Accessible.name: page.viewModel.clearBoostAccessibleName
                            onClicked: page.viewModel.requestClearBoost()
                        }
                        SmallSwitch {
                            Accessible.name: page.viewModel.boostTitle
                            checked: page.viewModel.boostOn
                            onFlipped: on => page.viewModel.setBoostOn(on)
                        }
                    }
                }
            }

            // Proofreading and, while the fast LLM is not configured, its warning.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingRegular
                SettingsSwitchRow {
                    title: page.viewModel.proofTitle
                    detail: page.viewModel.proofDetail
                    isOn: page.viewModel.proofOn
                    onToggled: function (isOn) { page.viewModel.setProofOn(isOn) }
                }
                RowLayout {
                    objectName: "proofWarning"
                    visible: page.viewModel.showProofWarning
                    Layout.fillWidth: true
                    spacing: Theme.spacingMedium
                    TopSlot {
                        Symbol {
                            name: "exclamationmark.triangle.fill"
                            tint: Theme.orange
                            size: 12
                        }
                    }
                    PlainLabel {
                        Layout.fillWidth: true
                        text: page.viewModel.proofWarning
                        font.pixelSize: Theme.caption
                        color: Theme.orange
                        wrapMode: Text.Wrap
                    }
                    TopSlot {
                        PushButton {
                            text: page.viewModel.proofButton
                            onClicked: page.viewModel.openGeneral()
                        }
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 2
                Layout.bottomMargin: 2
                implicitHeight: 1
                color: Theme.separator
            }

            // Custom hotwords with their counter.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingMedium
                RowLayout {
                    Layout.fillWidth: true
                    PlainLabel {
                        text: page.viewModel.hotwordsTitle
                        font.pixelSize: Theme.subheadline
                    }
                    Item { Layout.fillWidth: true }
                    InfoLabel {
                        objectName: "hotwordCounter"
                        text: page.viewModel.hotwordCounter
                        font.pixelSize: Theme.caption
                        color: Theme.secondary
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.minimumHeight: 104
                    implicitHeight: Math.max(104, editor.contentHeight + 12)
                    radius: Theme.radiusMedium
                    color: Theme.window
                    border.width: 1
                    border.color: Theme.alpha(Theme.secondary, 0.22)
                    TextEdit {
                        id: editor
                        objectName: "hotwordsEditor"
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        anchors.topMargin: 6
                        anchors.bottomMargin: 6
                        text: page.viewModel.hotwords
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        font.family: "monospace"
                        font.pixelSize: Theme.body
                        color: Theme.primary
                        selectByMouse: true
                        // A Tab stop a screen reader names; Tab and Shift+Tab move on (a hotword
                        // never holds a tab character), Return starts the next line.
                        activeFocusOnTab: true
                        Accessible.role: Accessible.EditableText
                        Accessible.name: page.viewModel.hotwordsTitle
                        Accessible.description: page.viewModel.hotwordsHint
                        Accessible.multiLine: true
                        Keys.onTabPressed: editor.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        Keys.onBacktabPressed: editor.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        onTextChanged: if (text !== page.viewModel.hotwords) page.viewModel.setHotwords(text)
                    }
                    FocusRing {
                        shown: editor.activeFocus
                        radius: parent.radius
                    }
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: page.viewModel.hotwordsHint
                    font.pixelSize: Theme.caption
                    color: Theme.tertiary
                    wrapMode: Text.Wrap
                }
            }
        }

        CloudSection {
            objectName: "cloudSection"
            visible: page.viewModel.showCloud
            model: page.viewModel.cloud
        }
        LocalEngineSection {
            objectName: "localEngineSection"
            visible: !page.viewModel.showCloud
            model: page.viewModel.local
        }
    }

    // "清空识别增强数据？": the store is cleared only on "清空".
    Sheet {
        id: clearAlert
        objectName: "clearAlert"
        shown: page.viewModel.confirmingClear
        symbol: "exclamationmark.triangle.fill"
        title: page.viewModel.clearAlertTitle
        message: page.viewModel.clearAlertText
        onCancelled: page.viewModel.answerClearBoost(false)
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            Item { Layout.fillWidth: true }
            PushButton {
                objectName: "clearCancel"
                text: page.viewModel.clearAlertCancel
                onClicked: page.viewModel.answerClearBoost(false)
            }
            PushButton {
                objectName: "clearConfirm"
                text: page.viewModel.clearAlertConfirm
                kind: "accent"
                onClicked: page.viewModel.answerClearBoost(true)
            }
        }
    }
}
