import QtQuick
import QtQuick.Window

// Keeps the keyboard focus in view on a scrolling page: whenever the focus moves to an item inside
// `flickable` (a settings page, or a ScrollView's `contentItem`) that is wholly or partly outside
// the visible part, the page scrolls just far enough to show it, with `margin` around it. Put one
// on every page that scrolls; a key press never leaves the focus out of sight.
QtObject {
    id: rule
    required property Flickable flickable
    property real margin: 12

    function inside(item, ancestor) {
        let at = item
        while (at) {
            if (at === ancestor)
                return true
            at = at.parent
        }
        return false
    }
    function reveal() {
        const f = rule.flickable
        const window = f.Window.window
        const item = window ? window.activeFocusItem : null
        if (!item || !rule.inside(item, f.contentItem))
            return
        const top = item.mapToItem(f.contentItem, 0, 0).y
        const bottom = top + item.height
        const most = Math.max(0, f.contentHeight - f.height)
        if (top - rule.margin < f.contentY)
            f.contentY = Math.max(0, Math.min(most, top - rule.margin))
        else if (bottom + rule.margin > f.contentY + f.height)
            f.contentY = Math.max(0, Math.min(most, bottom + rule.margin - f.height))
    }

    property Connections watch: Connections {
        target: rule.flickable ? rule.flickable.Window.window : null
        function onActiveFocusItemChanged() { rule.reveal() }
    }
}
