import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit

// The push button of every view: its text, after a symbol when it has one, on a rounded fill. It
// takes the keyboard focus with Tab, is pressed with Space or Return, and shows a ring while it has
// the keyboard focus. `help` is its tooltip and accessible description.
//
// Its accessible name is its text, or `accessibleName` when the text alone does not say what it does
// or, for a button that stands for one item of many (a card's "编辑"), which item: give it from the
// view model, in the interface language ("编辑 翻译日语"). A button with only a symbol must have one.
//
// `kind`: "plain" (primary text on a light fill), "accent" (text on the accent colour: the default
// action of a page or sheet) or "destructive" (red text on a light fill).
// `size`:
//   "small"   22 high, caption text, 20 wider than it (the settings pages' row buttons);
//   "toolbar" 22 high and at least as wide, caption text or a symbol (cards and sheet headers);
//             disabled, it dims its text rather than the whole button;
//   "medium"  caption text in medium weight, 10 taller and 16 wider than it, at least
//             `minimumWidth` (the device views);
//   "regular" 26 high and at least 56 wide, subheadline text, bordered on the bar colour
//             (settings and first-run pages);
//   "sheet"   28 high, body text and a 12-px symbol 12 in from the left and right, with a border
//             of the separator colour on the bar colour (the scene sheets' action rows);
//   "sheetSmall" the same at 24 high with caption text 8 in (the scene cards' buttons).
// `textColor` overrides the text's colour (a delete button turning red on hover), `pixelSize` its size.
Basic.AbstractButton {
    id: button
    property string kind: "plain"
    property string size: "small"
    property string symbol
    property string help
    property string accessibleName
    // Marks the button for the kit's accessible interface (accessibility.h); never turn it off.
    readonly property bool khButton: true
    property int pixelSize: size === "regular" ? Theme.subheadline : size === "sheet" ? Theme.body : Theme.caption
    property real minimumWidth: 0
    readonly property bool accent: kind === "accent"
    readonly property bool dimsText: size === "toolbar"
    property color textColor: dimsText && !enabled ? Theme.alpha(Theme.primary, 0.3)
                                                    : accent ? Theme.onAccent
                                                             : kind === "destructive" ? Theme.red : Theme.primary

    // The two 22-high sizes centre a row of the symbol and the text, the sheet sizes start it at
    // their padding; the others show a label as wide as the button.
    readonly property bool centresRow: size === "small" || size === "toolbar"
    readonly property bool sheet: size === "sheet" || size === "sheetSmall"
    readonly property int sheetPadding: size === "sheet" ? 12 : 8
    readonly property real labelWidth: centresRow || sheet ? row.implicitWidth : wideLabel.implicitWidth

    implicitWidth: size === "small" ? labelWidth + 20
                 : size === "toolbar" ? Math.max(22, labelWidth + 16)
                 : size === "medium" ? Math.max(minimumWidth, labelWidth + 16)
                 : sheet ? labelWidth + 2 * sheetPadding
                 : Math.max(56, labelWidth + 24)
    implicitHeight: size === "medium" ? wideLabel.implicitHeight + 10
                  : size === "regular" ? 26
                  : size === "sheet" ? 28
                  : size === "sheetSmall" ? 24 : 22
    Layout.preferredWidth: size === "small" ? implicitWidth : -1
    Layout.minimumWidth: size === "small" ? implicitWidth : 0
    hoverEnabled: true
    opacity: enabled || dimsText ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName.length > 0 ? accessibleName : text
    Accessible.description: help
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    // Greyed while it has the keyboard focus (its own action running, as "检测配置" is while it
    // checks), it takes the focus back when it is enabled again unless another control has taken
    // it: the focus is never left on nothing, and a screen reader says the button again with its
    // text of then ("重新检测").
    property bool focusWhenEnabled: false
    onActiveFocusChanged: if (!activeFocus && !enabled) focusWhenEnabled = true
    // A control that takes the focus meanwhile (a card's other arrow after "Move Up" greyed this
    // one) keeps it: the button no longer waits for it, so that it does not pull the focus away
    // later (when a card put before it enables it again while another window is in front).
    Connections {
        target: button.focusWhenEnabled ? button.Window.window : null
        function onActiveFocusItemChanged() {
            const now = button.Window.activeFocusItem
            if (now && now !== button && now.activeFocusOnTab)
                button.focusWhenEnabled = false
        }
    }
    onEnabledChanged: {
        if (!enabled || !focusWhenEnabled)
            return
        focusWhenEnabled = false
        const now = Window.activeFocusItem
        if (visible && (!now || !now.activeFocusOnTab))
            button.forceActiveFocus(Qt.OtherFocusReason)
    }

    // Its new text said when it changes while the button has the focus or is to take it back
    // ("检测配置" turning into "重新检测"): Qt 6.4 tells a name change without the name, which
    // Orca cannot speak, so a notification of the window says it, as the kit's StatusText does.
    onTextChanged: if (activeFocus || focusWhenEnabled) renamed.restart()
    Timer {
        id: renamed
        interval: 0
        onTriggered: {
            // Showing it says it; one shown already is said again.
            if (renamedNotice.visible)
                Accessibility.announce(renamedNotice)
            renamedNotice.visible = true
            renamedGone.restart()
        }
    }
    Timer {
        id: renamedGone
        interval: 1500
        onTriggered: renamedNotice.visible = false
    }
    Item {
        id: renamedNotice
        parent: button.Window.contentItem
        visible: false
        Accessible.role: Accessible.Notification
        Accessible.name: button.Accessible.name
    }

    contentItem: Item {}
    Row {
        id: row
        visible: button.centresRow || button.sheet
        anchors.centerIn: button.centresRow ? parent : undefined
        anchors.left: button.sheet ? parent.left : undefined
        anchors.top: button.sheet ? parent.top : undefined
        anchors.bottom: button.sheet ? parent.bottom : undefined
        anchors.leftMargin: button.sheetPadding
        spacing: Theme.spacingXSmall
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.symbol.length > 0
            name: button.symbol
            tint: button.textColor
            size: button.sheet ? 12 : 11
        }
        PlainLabel {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.text.length > 0
            text: button.text
            color: button.textColor
            font.pixelSize: button.pixelSize
        }
    }
    PlainLabel {
        id: wideLabel
        visible: !button.centresRow && !button.sheet
        anchors.fill: parent
        text: button.text
        color: button.textColor
        font.pixelSize: button.pixelSize
        font.weight: button.size === "medium" ? Font.Medium : button.accent ? Font.DemiBold : Font.Normal
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: button.centresRow ? 5 : Theme.radiusMedium
        color: {
            if (button.accent)
                return button.enabled || !button.dimsText ? Theme.accent : Theme.alpha(Theme.accent, 0.4)
            switch (button.size) {
            case "small": return Theme.alpha(Theme.primary, button.down ? 0.16 : 0.08)
            case "regular":
            case "sheet":
            case "sheetSmall": return button.down ? Theme.alpha(Theme.primary, 0.12) : Theme.bar
            default: return Theme.alpha(Theme.primary, button.down ? 0.14 : 0.07)
            }
        }
        border.width: button.accent ? 0 : button.size === "small" ? 0.5 : 1
        border.color: button.sheet ? Theme.separator
                                   : Theme.alpha(Theme.primary, button.size === "small" ? 0.15
                                                               : button.size === "toolbar" ? 0.12
                                                               : button.size === "medium" ? 0.14 : 0.16)
        FocusRing {
            shown: button.visualFocus
            radius: parent.radius
        }
    }
    Basic.ToolTip.visible: hovered && help.length > 0
    Basic.ToolTip.text: help
    Basic.ToolTip.delay: 600
}
