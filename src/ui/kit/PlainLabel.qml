import QtQuick
import Kh.Kit

// Text of the views: plain text only (outside texts never render markup or fetch images), the
// theme's colour and size, one line unless told otherwise.
Text {
    textFormat: Text.PlainText
    color: Theme.primary
    font.pixelSize: Theme.body
    elide: Text.ElideNone
}
