import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Settings
import Kh.FirstRun

// Wizard page 2: the remembered device, or the device tab's discovery list to add one.
ColumnLayout {
    id: page
    required property FirstRunWizardModel viewModel
    spacing: Theme.spacingLarge
    Rectangle {
        Layout.fillWidth: true
        visible: page.viewModel.deviceRemembered
        implicitHeight: card.implicitHeight + 24
        radius: Theme.radiusLarge
        color: Theme.panelFill
        ColumnLayout {
            id: card
            anchors.fill: parent
            anchors.margins: 12
            spacing: Theme.spacingRegular
            InfoLabel {
                text: page.viewModel.texts.remembered
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
            StatusLine {
                Layout.fillWidth: true
                ok: true
                title: page.viewModel.deviceTitle
            }
        }
    }
    StatusLine {
        Layout.fillWidth: true
        visible: !page.viewModel.deviceRemembered
        ok: false
        title: page.viewModel.deviceTitle
    }
    // The device tab's discovery list, by address (absent until the application hands it in).
    Loader {
        id: discovery
        objectName: "discovery"
        Layout.preferredWidth: 320
        Layout.preferredHeight: 240
        readonly property QtObject wanted: page.viewModel.deviceRemembered ? null : page.viewModel.discoveryModel
        active: wanted !== null
        onWantedChanged: load()
        Component.onCompleted: load()
        function load() {
            if (discovery.wanted)
                discovery.setSource("qrc:/qt/qml/Kh/Device/DiscoveryContent.qml", { "viewModel": discovery.wanted })
        }
    }
}
