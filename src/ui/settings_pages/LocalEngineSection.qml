import QtQuick
import QtQuick.Layouts
import Kh.Kit
import Kh.SettingsPages

// The local engine section: the model card while the offline set is not downloaded, then the
// offline block, a divider and the streaming block.
SettingsSection {
    id: section
    required property LocalEngineSectionModel model

    symbol: "cpu"
    title: model.title
    contentSpacing: 12

    ModelGuideCard {
        visible: section.model.showCard
        guide: section.model.guide
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingRegular
        ModelSetView {
            block: section.model.offline
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 2
            Layout.bottomMargin: 2
            implicitHeight: 1
            color: Theme.separator
        }
        ModelSetView {
            block: section.model.streaming
        }
    }
}
