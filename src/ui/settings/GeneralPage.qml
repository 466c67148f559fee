import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Settings

// The general settings page: general, first run, fast LLM (the scroll target), floating window
// and history. Every rule and text comes from the frame's models.
Basic.ScrollView {
    id: page
    required property SettingsFrameModel frame
    readonly property GeneralPageModel model: frame.general

    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 28
    clip: true
    Basic.ScrollBar.vertical.policy: Basic.ScrollBar.AlwaysOn
    FocusInView { flickable: page.contentItem as Flickable }

    function scrollIfRequested() {
        if (!page.frame.takeScrollRequest())
            return
        scrollLater.restart()
    }
    // The picker's focus after the page was rebuilt waits for the next turn of the event loop,
    // when the page is in its window.
    Timer {
        id: pickerFocusLater
        interval: 0
        onTriggered: languagePicker.forceActiveFocus()
    }
    // The scroll waits for the next turn of the event loop, when the layout has settled.
    Timer {
        id: scrollLater
        interval: 0
        onTriggered: {
            const flick = page.contentItem
            const target = fastLLM.mapToItem(column, 0, 0).y + column.y
            const most = Math.max(0, flick.contentHeight - flick.height)
            scrollAnimation.to = Math.min(target, most)
            scrollAnimation.restart()
        }
    }
    Timer {
        id: takeLater
        interval: 0
        onTriggered: page.scrollIfRequested()
    }
    Component.onCompleted: scrollIfRequested()
    readonly property bool scrollWanted: page.frame.shouldScrollToFastLLMConfiguration
    // Taken after the change is announced: taking it turns the flag back at once.
    onScrollWantedChanged: if (scrollWanted) takeLater.restart()
    NumberAnimation {
        id: scrollAnimation
        target: page.contentItem
        property: "contentY"
        duration: 250
    }

    ColumnLayout {
        id: column
        x: 8
        y: 14
        width: Math.min(500, page.availableWidth - 16)
        spacing: Theme.spacingXLarge

        SettingsSection {
            symbol: "gearshape"
            title: page.model.texts.general
            contentSpacing: 0

            SettingsSwitchRow {
                objectName: "launchAtLoginSwitch"
                Layout.minimumHeight: 30
                title: page.model.texts.launchAtLogin
                isOn: page.model.launchAtLogin
                onToggled: on => page.model.setLaunchAtLogin(on)
            }
            Divider { strength: 1; padding: 8 }
            SettingsRow {
                title: page.model.texts.language
                detail: page.model.texts.languageDetail
                ChoiceBox {
                    id: languagePicker
                    objectName: "languagePicker"
                    Layout.preferredWidth: 170
                    model: page.model.languageOptions
                    currentIndex: page.model.languageIndex
                    Accessible.name: page.model.texts.language
                    onActivated: index => page.model.setLanguage(page.model.languageOptions[index].value)
                    // Back on the picker after the page was rebuilt in the language picked.
                    Component.onCompleted: if (page.model.pickerFocusPending()) pickerFocusLater.restart()
                    onActiveFocusChanged: if (activeFocus) page.model.pickerFocused()
                }
            }
            Divider { strength: 1; padding: 8 }
            SettingsSwitchRow {
                objectName: "analyticsSwitch"
                title: page.model.texts.analytics
                detail: page.model.texts.analyticsDetail
                isOn: page.model.analyticsEnabled
                onToggled: on => page.model.setAnalyticsEnabled(on)
            }
            Divider { strength: 1; padding: 8 }
            SettingsSwitchRow {
                objectName: "agentSwitch"
                title: page.model.texts.agent
                // Codex asks once in its terminal before it runs our hooks.
                detail: page.model.texts.agentDetail + "\n" + page.model.texts.agentReview
                isOn: page.model.agentIntegrationEnabled
                onToggled: on => page.model.setAgentIntegrationEnabled(on)
            }
        }

        SettingsSection {
            symbol: "sparkles.rectangle.stack"
            title: page.model.texts.firstRun
            SettingsRow {
                title: page.model.texts.reopen
                detail: page.model.texts.reopenDetail
                PushButton {
                    objectName: "reopenButton"
                    size: "regular"
                    text: page.model.texts.reopenButton
                    onClicked: page.model.reopenFirstRun()
                }
            }
        }

        FastLLMSection {
            id: fastLLM
            objectName: "fast-llm-configuration"
            anchorName: "fast-llm-configuration"
            model: page.frame.fastLLM
        }

        SettingsSection {
            symbol: "macwindow"
            title: page.model.texts.floating
            SettingsRow {
                title: page.model.texts.inputMethod
                detail: page.model.texts.inputMethodDetail
                SettingsSegmentedControl {
                    objectName: "overlayModeControl"
                    groupName: page.model.texts.inputMethod
                    options: page.model.overlayModeOptions
                    selection: page.model.overlayMode
                    onPicked: value => page.model.setOverlayMode(value)
                }
            }
            SettingsRow {
                title: page.model.texts.fontSize
                detail: page.model.texts.fontSizeDetail
                SettingsSegmentedControl {
                    objectName: "overlayFontControl"
                    groupName: page.model.texts.fontSize
                    options: page.model.fontScaleOptions
                    selection: page.model.fontScale
                    onPicked: value => page.model.setFontScale(value)
                }
            }
        }

        SettingsSection {
            symbol: "clock.arrow.circlepath"
            title: page.model.texts.history
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXLarge
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingXSmall
                    RowLayout {
                        spacing: Theme.spacingXSmall
                        PlainLabel {
                            text: page.model.texts.limit
                            font.pixelSize: Theme.subheadline
                        }
                        IconButton {
                            id: infoButton
                            objectName: "limitInfoButton"
                            symbol: "info.circle"
                            symbolSize: 12
                            implicitWidth: 16
                            implicitHeight: 16
                            help: page.model.texts.limitHelp
                            onClicked: page.model.limitInfoShown = !page.model.limitInfoShown

                            Basic.Popup {
                                objectName: "limitInfoPopup"
                                y: infoButton.height + 4
                                width: 260
                                padding: 12
                                visible: page.model.limitInfoShown
                                onClosed: page.model.limitInfoShown = false
                                background: Rectangle {
                                    radius: Theme.radiusLarge
                                    color: Theme.bar
                                    border.color: Theme.separator
                                }
                                contentItem: ColumnLayout {
                                    spacing: Theme.spacingMedium
                                    PlainLabel {
                                        Layout.fillWidth: true
                                        text: page.model.limitInfoText
                                        font.pixelSize: Theme.caption
                                        wrapMode: Text.Wrap
                                    }
                                    PlainLabel {
                                        Layout.fillWidth: true
                                        visible: text.length > 0
                                        text: page.model.limitExcessText
                                        font.pixelSize: Theme.caption
                                        color: Theme.secondary
                                        wrapMode: Text.Wrap
                                    }
                                }
                            }
                        }
                    }
                    PlainLabel {
                        objectName: "recordCount"
                        text: page.model.recordCountText
                        font.pixelSize: Theme.caption
                        color: Theme.tertiary
                    }
                }
                SettingsSegmentedControl {
                    objectName: "maxRecordsControl"
                    groupName: page.model.texts.limit
                    options: page.model.maxRecordsOptions
                    selection: page.model.maxRecords
                    onPicked: value => page.model.setMaxRecords(value)
                }
            }
        }
    }
}
