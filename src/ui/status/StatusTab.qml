import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Status

// The status tab: one scrolling column of the device and recognition card, the agent sessions
// and the ChatGPT chats. Every text, colour and rule comes from `viewModel`.
Basic.ScrollView {
    id: page
    required property StatusTabModel viewModel

    contentWidth: availableWidth
    Basic.ScrollBar.vertical.policy: Basic.ScrollBar.AsNeeded

    ColumnLayout {
        width: page.availableWidth - 16
        x: 8
        spacing: 0

        Item { Layout.preferredHeight: 12 }
        DeviceSection {
            objectName: "deviceSection"
            Layout.fillWidth: true
            viewModel: page.viewModel
        }
        Item {
            visible: usage.item !== null
            Layout.preferredHeight: 20
        }
        // The AI usage section (module Kh.Usage), given its own view model.
        Loader {
            id: usage
            objectName: "usageSection"
            Layout.fillWidth: true
            readonly property QtObject section: page.viewModel.usageSection
            onSectionChanged: load()
            function load() {
                if (section)
                    setSource("qrc:/qt/qml/Kh/Usage/UsageOverviewSection.qml", { viewModel: section })
                else
                    source = ""
            }
            Component.onCompleted: load()
        }
        Item { Layout.preferredHeight: 20 }
        SessionsSection {
            Layout.fillWidth: true
            viewModel: page.viewModel
        }
        Item { Layout.preferredHeight: 20 }
        ChatSection {
            Layout.fillWidth: true
            viewModel: page.viewModel
        }
        Item { Layout.preferredHeight: 12 }
    }
}
