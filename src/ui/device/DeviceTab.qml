import QtQuick
import Kh.Device

// The device tab's page: the new layout, or the legacy page while "useNewDeviceTabUI" is false.
Item {
    id: page
    required property DeviceTabModel viewModel

    Loader {
        id: content
        objectName: "tabContent"
        anchors.fill: parent
        readonly property bool newUI: page.viewModel.useNewUI
        onNewUIChanged: load()
        Component.onCompleted: load()
        function load() {
            if (newUI)
                setSource("qrc:/qt/qml/Kh/Device/NewDeviceTab.qml", { "viewModel": page.viewModel })
            else
                setSource("qrc:/qt/qml/Kh/Device/LegacyDeviceTab.qml", { "viewModel": page.viewModel.legacy })
        }
    }
}
