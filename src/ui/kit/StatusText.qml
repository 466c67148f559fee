import QtQuick
import Kh.Kit

// A status or result line: its text on screen and, for screen readers, a notification named with
// its text. When the text changes to a non-empty one while it is shown (the outcome of an action:
// "已保存", a check's result), it announces itself: Orca reads a notification each time it becomes
// showing, wherever the keyboard focus is, so the focus stays where the user left it. Showing it
// (visible turning true) announces it too. `announces: false` keeps a line that changes by itself
// (a clock, a meter) quiet; call `announce()` to read it out once more.
PlainLabel {
    id: line
    property bool announces: true
    function announce() {
        if (line.visible && line.text.length > 0)
            Accessibility.announce(line)
    }

    Accessible.role: Accessible.Notification
    Accessible.name: text
    onTextChanged: if (line.announces) line.announce()
}
