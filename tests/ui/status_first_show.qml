import QtQuick
import QtQuick.Layouts

// The status tab as the main window holds it: one page of a stack, made while another page is
// shown, and shown later (`shown` moves the stack to it).
StackLayout {
    id: stack
    required property QtObject viewModel
    property bool shown: false
    currentIndex: shown ? 0 : 1

    Loader {
        objectName: "statusPage"
        Component.onCompleted: setSource("qrc:/qt/qml/Kh/Status/StatusTab.qml", { "viewModel": stack.viewModel })
    }
    Item {}
}
