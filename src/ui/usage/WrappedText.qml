import QtQuick
import QtQuick.Layouts
import Kh.Kit

// A text that wraps to the width it is given, with an optional symbol before its first line. Its
// height follows the wrapped lines one step later: a layout ignores a size change made while it is
// arranging its items, which is when the text learns its width and wraps.
Item {
    id: wrapped
    property alias text: label.text
    property alias color: label.color
    property alias pixelSize: label.font.pixelSize
    property string symbol
    property color symbolTint: Theme.secondary
    property alias labelObjectName: label.objectName

    Layout.fillWidth: true
    implicitHeight: label.implicitHeight
    function adopt() {
        implicitHeight = label.implicitHeight
    }

    Symbol {
        visible: wrapped.symbol.length > 0
        y: 2
        name: wrapped.symbol
        tint: wrapped.symbolTint
        size: label.font.pixelSize
    }
    PlainLabel {
        id: label
        x: wrapped.symbol.length > 0 ? font.pixelSize + 5 : 0
        width: wrapped.width - x
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        onImplicitHeightChanged: adoptLater.restart()
    }
    Timer {
        id: adoptLater
        interval: 0
        onTriggered: wrapped.adopt()
    }
}
