import QtQuick

// One line that shows the end of a possibly long text: a text wider than maxWidth loses its
// beginning at the left edge, so a growing partial result scrolls to the left.
Item {
    id: tail
    property string text: ""
    property real fontSize: 15
    property real maxWidth: 400
    property color color: "white"
    width: Math.max(0, Math.min(maxWidth, label.implicitWidth))
    height: label.implicitHeight
    implicitWidth: width
    implicitHeight: height
    clip: true
    // A screen reader reads the whole line, also the part cut off at the left.
    Accessible.role: Accessible.StaticText
    Accessible.name: tail.text

    Text {
        id: label
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: tail.text === "" ? " " : tail.text
        font.pixelSize: Math.round(tail.fontSize)  // whole pixels, the nearest size
        color: tail.color
        maximumLineCount: 1
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        Behavior on color { ColorAnimation { duration: 250; easing.type: Easing.OutQuad } }
    }
}
