import QtQuick
import Kh.Kit

// A status or result line: its text on screen and, for screen readers, a notification named with
// its text. When the text changes to a non-empty one while it is shown (the outcome of an action:
// "已保存", a check's result), it announces itself: Orca reads a notification each time it becomes
// showing, wherever the keyboard focus is, so the focus stays where the user left it. Showing it
// (visible turning true) announces it too. `announces: false` keeps a line that changes by itself
// (a clock, a meter) quiet; call `announce()` to read it out once more.
//
// Never an empty announcement, and each text once: the notification is an item of its own that
// shows only while the line has a text (an empty notification on the tree was said as a bare
// "notification", one for each empty line); the item showing is read by itself, and only a
// change from one text to another is announced on top. It starts hidden and shows only once the
// line is made (Qt Quick puts a new item in its window before its bindings run).
PlainLabel {
    id: line
    property bool announces: true
    // What a screen reader is told: the text, or more words around it.
    property string spokenText: text
    function announce() {
        if (notice.visible)
            Accessibility.announce(notice)
    }

    property string shownText
    property bool made: false
    onTextChanged: {
        const before = line.shownText
        line.shownText = line.text
        if (!line.made)
            return
        notice.visible = line.text.length > 0
        if (line.announces && before.length > 0 && line.text.length > 0)
            announceLater.restart()
    }
    Component.onCompleted: {
        line.shownText = line.text
        line.made = true
        notice.visible = line.text.length > 0
    }
    // On the next turn of the event loop, when the notification's name is the new text.
    Timer {
        id: announceLater
        interval: 0
        onTriggered: line.announce()
    }

    Item {
        id: notice
        objectName: "statusNotice"
        anchors.fill: parent
        visible: false
        Accessible.role: Accessible.Notification
        Accessible.name: line.spokenText
    }
}
