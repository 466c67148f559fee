import QtQuick
import Kh.Kit

// A status or result line: its text on screen and, for screen readers, a notification named with
// its text. When the text changes to a non-empty one while it is shown (the outcome of an action:
// "已保存", a check's result), it announces itself: Orca reads a notification each time it becomes
// showing, wherever the keyboard focus is, so the focus stays where the user left it. Showing it
// (visible turning true) announces it too. `announces: false` keeps a line that changes by itself
// (a clock, a meter) quiet; call `announce()` to read it out once more.
//
// Never an empty announcement, and each text once: while its text is empty the line is not on
// the tree at all (a screen reader would say "notification" and nothing else); a text the line is
// made with is read as the line is shown, and a line that its new text has just made visible has
// been read by that (Qt Quick tells a newly shown item).
PlainLabel {
    id: line
    property bool announces: true
    property bool made: false
    property double shownAt: 0
    function announce() {
        if (line.visible && line.text.length > 0)
            Accessibility.announce(line)
    }
    function announceChange() {
        if (Date.now() - line.shownAt > 100)
            line.announce()
    }
    onVisibleChanged: if (line.visible) line.shownAt = Date.now()

    Accessible.role: Accessible.Notification
    Accessible.name: text
    Accessible.ignored: text.length === 0
    Component.onCompleted: line.made = true
    // On the next turn of the event loop, when the name and the tree have followed the new text.
    property Timer announceLater: Timer {
        interval: 0
        onTriggered: line.announceChange()
    }
    onTextChanged: if (line.announces && line.made) line.announceLater.restart()
}
