import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// A choice of one among a few (the interface language): the chosen entry's text in a framed box,
// a list that Space, Down or Up opens (an arrow on the closed box never changes the choice by
// itself), walked by the arrows, Return picks. `model` is a list of {label, value}; the owner binds
// `currentIndex` and takes the user's pick from `activated(index)`. Set `Accessible.name` to what
// is chosen (the setting's title).
// To screen readers (accessibility.h) it is a combo box whose text is the chosen entry, so they
// read the value on entering it; each entry the arrows reach in the open list takes the focus
// there and is read as a list item.
Basic.ComboBox {
    id: box
    // Marks the box for the kit's accessible interface; never turn it off.
    readonly property bool khChoiceBox: true

    implicitHeight: 26
    font.pixelSize: Theme.subheadline
    textRole: "label"
    valueRole: "value"
    Keys.onDownPressed: event => box.openList(event)
    Keys.onUpPressed: event => box.openList(event)
    function openList(event) {
        if (box.popup.visible) {
            event.accepted = false
            return
        }
        box.popup.open()
    }

    background: Rectangle {
        radius: Theme.radiusMedium
        color: Theme.bar
        border.width: 1
        border.color: Theme.alpha(Theme.primary, 0.16)
        FocusRing {
            shown: box.visualFocus
            radius: parent.radius
        }
    }
    contentItem: PlainLabel {
        leftPadding: 8
        text: box.displayText
        font.pixelSize: Theme.subheadline
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    // The list in the theme's colours: the style's own draws the highlighted row in the desktop's
    // highlighted-text colour on a light fill, which is white on white with most desktop palettes.
    delegate: Basic.ItemDelegate {
        id: option
        required property var modelData
        width: ListView.view.width
        implicitHeight: 30
        text: option.modelData.label
        // The list's current row is the box's highlighted one; a screen reader hears it as the
        // focused and selected item as the arrows move it.
        highlighted: option.ListView.isCurrentItem
        Accessible.role: Accessible.ListItem
        Accessible.name: option.text
        Accessible.selectable: true
        Accessible.selected: option.highlighted
        Accessible.focusable: true
        Accessible.focused: option.highlighted
        // (The list is shown only while the box is open.)
        onHighlightedChanged: if (option.highlighted && option.ListView.view.visible) Accessibility.focusMoved(option)
        contentItem: PlainLabel {
            text: option.text
            font.pixelSize: Theme.subheadline
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            color: option.highlighted || option.down ? Theme.alpha(Theme.accent, 0.16) : "transparent"
        }
    }
    popup.background: Rectangle {
        radius: Theme.radiusMedium
        color: Theme.bar
        border.width: 1
        border.color: Theme.separator
    }
    // The entry highlighted when the list opens is read as well.
    Connections {
        target: box.popup
        function onOpened() { focusOnOpen.restart() }
    }
    Timer {
        id: focusOnOpen
        interval: 0
        onTriggered: {
            const list = box.popup.contentItem
            if (list && list.currentItem) Accessibility.focusMoved(list.currentItem)
        }
    }
}
