import QtQuick
import Kh.Kit

// A line of information a screen reader reads (static text named with its text): a state, an
// explanation, a device or recogniser line. A PlainLabel is not on AT-SPI at all (Qt Quick shows a
// Text only when QML gives it accessible properties); a line that tells the outcome of an action is
// a StatusText.
PlainLabel {
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
