import QtQuick
import QtQuick.Window

// The keyboard focus of a window is always somewhere: a window that shows is activated, and when
// it shows or is activated with nothing focused, and when the item that had the focus goes away (a page or form replaced), the
// first control in its Tab order takes it. A screen reader then says the window's title and that
// control. An item that has the focus keeps it.
QtObject {
    id: rule
    required property Window window

    function inside(item, ancestor) {
        let at = item
        while (at) {
            if (at === ancestor)
                return true
            at = at.parent
        }
        return false
    }
    function focusFirst() {
        const w = rule.window
        if (!w || !w.visible || !w.contentItem)
            return
        // The window's root item (an ApplicationWindow's content item sits below it, beside the
        // header).
        const root = w.contentItem.parent ? w.contentItem.parent : w.contentItem
        const current = w.activeFocusItem
        // A control keeps the focus; an item that only holds it for its keys (a sheet's root) gives
        // it to the first control, which its keys still reach.
        if (current && current !== root && current !== w.contentItem && current.visible && current.enabled
                && current.activeFocusOnTab)
            return
        const first = root.nextItemInFocusChain(true)
        if (first && first !== root && rule.inside(first, root))
            first.forceActiveFocus(Qt.TabFocusReason)
    }

    // A moment after the change, so that a view that moves the focus itself has done so.
    property Timer later: Timer {
        interval: 60
        onTriggered: rule.focusFirst()
    }
    property Connections watch: Connections {
        target: rule.window
        // A window that opens is activated (the desktop may leave a new dialog in the background,
        // where neither the keys nor a screen reader reach it).
        function onVisibleChanged() {
            if (rule.window.visible) {
                rule.window.requestActivate()
                rule.later.restart()
            }
        }
        function onActiveChanged() { if (rule.window.active) rule.later.restart() }
        function onActiveFocusItemChanged() {
            const current = rule.window.activeFocusItem
            if (!current || current === rule.window.contentItem || current === rule.window.contentItem.parent)
                rule.later.restart()
        }
    }
}
