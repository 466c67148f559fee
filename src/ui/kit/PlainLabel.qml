import QtQuick
import QtQuick.Layouts
import Kh.Kit

// Text of the views: plain text only (outside texts never render markup or fetch images), the
// theme's colour and size. In a layout a text that neither elides nor wraps keeps its full width,
// and every change of its text lays the row out again.
Text {
    id: label
    readonly property bool keepsWidth: elide === Text.ElideNone && wrapMode === Text.NoWrap
    textFormat: Text.PlainText
    color: Theme.primary
    font.pixelSize: Theme.body
    elide: Text.ElideNone
    Layout.minimumWidth: keepsWidth ? implicitWidth : 0
    Layout.preferredWidth: keepsWidth ? implicitWidth : -1
    Layout.preferredHeight: implicitHeight
}
