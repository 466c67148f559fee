import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.SettingsPages

// The laboratory page: the prompt-recommendation section (its template section only while on) and
// the input-assistant section (its skill section always). The two embedded sections are the
// template and skill views, loaded by address over the view models the wiring hands in.
Flickable {
    id: page
    required property LaboratoryPageModel viewModel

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
        spacing: Theme.spacingXLarge

        SettingsSection {
            symbol: "text.badge.plus"
            title: page.viewModel.promptTitle
            contentSpacing: 10

            SettingsSwitchRow {
                objectName: "promptSwitch"
                title: page.viewModel.promptSwitchTitle
                detail: page.viewModel.promptSwitchDetail
                isOn: page.viewModel.promptOn
                onToggled: function (isOn) { page.viewModel.setPromptOn(isOn) }
            }
            Rectangle {
                visible: page.viewModel.promptOn && page.viewModel.templateSection !== null
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.separator
            }
            Loader {
                objectName: "templateSection"
                Layout.fillWidth: true
                active: page.viewModel.promptOn && page.viewModel.templateSection !== null
                visible: active
                // The guest's view model is a required property: given whenever the loader turns on.
                function load() {
                    if (active)
                        setSource("qrc:/qt/qml/Kh/Templates/TemplateSection.qml",
                                  { "viewModel": page.viewModel.templateSection })
                }
                onActiveChanged: load()
                Component.onCompleted: load()
            }
        }
        SettingsSection {
            symbol: "wand.and.stars"
            title: page.viewModel.assistantTitle
            contentSpacing: 10

            SettingsSwitchRow {
                objectName: "assistantSwitch"
                title: page.viewModel.assistantSwitchTitle
                detail: page.viewModel.assistantSwitchDetail
                isOn: page.viewModel.assistantOn
                onToggled: function (isOn) { page.viewModel.setAssistantOn(isOn) }
            }
            Rectangle {
                visible: page.viewModel.skillSection !== null
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.separator
            }
            Loader {
                objectName: "skillSection"
                Layout.fillWidth: true
                active: page.viewModel.skillSection !== null
                visible: active
                function load() {
                    if (active)
                        setSource("qrc:/qt/qml/Kh/Templates/SkillSection.qml",
                                  { "viewModel": page.viewModel.skillSection })
                }
                onActiveChanged: load()
                Component.onCompleted: load()
            }
        }
    }
}
