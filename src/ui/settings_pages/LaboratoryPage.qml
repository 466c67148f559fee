import QtQuick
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
    contentHeight: column.implicitHeight + 40
    boundsBehavior: Flickable.StopAtBounds

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: page.width - 40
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
