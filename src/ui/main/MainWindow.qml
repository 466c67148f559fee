pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Kh.Kit
import Kh.Main

// The main window: a tab bar with the four pages and, when the desktop has no tray, a menu button
// that offers the application menu. Texts and rules come from `mainModel`.
ApplicationWindow {
    id: root

    // The view models, handed over by the window controller when it creates the window.
    required property MainWindowModel mainModel
    required property MainWindowController windowController
    // The toast over the pages (null until it exists).
    required property FallbackToastModel toastModel
    // The pages by tab tag: {source: URL of the page's QML file, viewModel: its view model}.
    required property var pages
    // Height of a new window: the main screen's visible height.
    required property int createdHeight
    // The first-run screen shown instead of the tabs: {source, viewModel}, or nothing.
    property var firstRun: null

    title: root.mainModel.title
    width: 370
    height: root.createdHeight
    minimumWidth: 370
    minimumHeight: 500
    visible: false
    color: Theme.window

    onClosing: function (close) {
        close.accepted = false
        root.windowController.handleCloseRequest()
    }

    // The focus is on the first control when the window opens and when a form gives way to
    // another (the set-up to the tabs).
    WindowFocus { window: root }

    // Quitting by keyboard, with or without a tray (whose menu takes only the pointer).
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: root.mainModel.quit()
    }

    header: Rectangle {
        visible: !root.firstRun
        implicitHeight: root.firstRun ? 0 : 48
        color: Theme.bar

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: Theme.spacingXSmall

            // A segmented control: the selected page sits on a white pill.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 32
                radius: Theme.radiusLarge
                color: Theme.chipFill

                TabBar {
                    id: tabBar
                    objectName: "tabBar"
                    anchors.fill: parent
                    anchors.margins: 2
                    currentIndex: root.mainModel.currentIndex
                    spacing: Theme.spacingTiny
                    background: Item {}
                    // The page follows the tab bar: a click, or Left and Right on a tab, shows
                    // that tab's page (the highlight follows the page, never the other way).
                    function show(index) {
                        const tabs = root.mainModel.tabs
                        if (index >= 0 && index < tabs.length && index !== root.mainModel.currentIndex)
                            root.mainModel.currentTab = tabs[index].tag
                    }
                    // From the tab that has the focus.
                    function step(from, delta) {
                        const index = Math.max(0, Math.min(tabBar.count - 1, from + delta))
                        tabBar.show(index)
                        const item = tabBar.itemAt(index)
                        if (item) {
                            item.forceActiveFocus(Qt.TabFocusReason)
                            item.focusReason = Qt.TabFocusReason  // a keyboard focus: the ring shows
                        }
                    }

                    Repeater {
                        model: root.mainModel.tabs
                        TabButton {
                            id: tabButton
                            required property var modelData
                            required property int index
                            height: tabBar.height
                            text: tabButton.modelData.title
                            // One Tab stop for the bar, the tab of the page shown; Left and Right
                            // move between the tabs.
                            focusPolicy: tabButton.checked ? Qt.StrongFocus : Qt.ClickFocus
                            // To screen readers the tab of the page shown is the selected one, as
                            // a desktop's page tabs are (Qt gives a checked button only "checked").
                            Accessible.selectable: true
                            Accessible.selected: tabButton.checked
                            onClicked: root.mainModel.currentTab = tabButton.modelData.tag
                            // Left and Right go to the neighbouring tab's page, the focus with it.
                            Keys.onLeftPressed: tabBar.step(tabButton.index, -1)
                            Keys.onRightPressed: tabBar.step(tabButton.index, 1)
                            Keys.onReturnPressed: tabButton.clicked()
                            Keys.onEnterPressed: tabButton.clicked()

                            contentItem: Text {
                                text: tabButton.text
                                font.pixelSize: 13
                                font.weight: tabButton.checked ? Font.DemiBold : Font.Normal
                                color: tabButton.checked ? Theme.primary : Theme.secondary
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Rectangle {
                                radius: Theme.radiusMedium
                                color: tabButton.checked ? Theme.bar : "transparent"
                                border.width: tabButton.checked ? 1 : 0
                                border.color: Theme.separator
                                FocusRing {
                                    shown: tabButton.visualFocus
                                    radius: parent.radius
                                }
                            }
                        }
                    }
                }
            }

            ToolButton {
                id: menuButton
                objectName: "menuButton"
                visible: root.mainModel.menuButtonVisible
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                Accessible.name: root.mainModel.menuTitle
                onClicked: appMenu.open()
                Keys.onReturnPressed: appMenu.open()
                Keys.onEnterPressed: appMenu.open()
                background: Rectangle {
                    radius: Theme.radiusMedium
                    color: menuButton.down ? Theme.chipFill : "transparent"
                    FocusRing {
                        shown: menuButton.visualFocus
                        radius: parent.radius
                    }
                }

                contentItem: Item {
                    Column {
                        anchors.centerIn: parent
                        spacing: Theme.spacingXSmall
                        Repeater {
                            model: 3
                            Rectangle { width: 18; height: 2; radius: 1; color: Theme.primary }
                        }
                    }
                }

                Popup {
                    id: appMenu
                    objectName: "appMenu"
                    y: menuButton.height
                    x: menuButton.width - width
                    padding: 4
                    // Takes the keys while open: the first entry has the focus, Up and Down (and Tab
                    // and Shift+Tab) walk the entries, Space or Return runs one, Escape closes.
                    focus: true
                    background: Rectangle { radius: Theme.radiusMedium; color: Theme.bar; border.color: Theme.separator }

                    // The enabled entry `step` entries on from entry `from` (round the ends).
                    function focusEntry(from, step) {
                        const count = entries.count
                        for (let n = 1; n <= count; ++n) {
                            const i = ((from + step * n) % count + count) % count
                            const entry = entries.itemAt(i)
                            if (entry && entry.takesFocus) {
                                entry.takeFocus()
                                return
                            }
                        }
                    }
                    onOpened: appMenu.focusEntry(-1, 1)
                    onClosed: menuButton.forceActiveFocus(Qt.OtherFocusReason)

                    // Its entries are made while it is open.
                    Column {
                        Accessible.role: Accessible.PopupMenu
                        spacing: 0
                        Repeater {
                            id: entries
                            model: appMenu.visible ? root.mainModel.menuEntries : []
                            Item {
                                id: entry
                                required property var modelData
                                required property int index
                                readonly property bool takesFocus: !entry.modelData.separator && entry.modelData.enabled
                                function takeFocus() { menuItem.forceActiveFocus(Qt.TabFocusReason) }
                                width: 160
                                height: entry.modelData.separator ? 9 : 34

                                Rectangle {
                                    visible: entry.modelData.separator
                                    anchors.centerIn: parent
                                    width: parent.width - 8
                                    height: 1
                                    color: Theme.separator
                                }
                                MenuItem {
                                    id: menuItem
                                    visible: !entry.modelData.separator
                                    anchors.fill: parent
                                    focusPolicy: Qt.StrongFocus
                                    background: Rectangle {
                                        radius: Theme.radiusSmall
                                        color: menuItem.down ? Theme.panelStroke : (menuItem.hovered && menuItem.enabled ? Theme.chipFill : "transparent")
                                        FocusRing {
                                            shown: menuItem.visualFocus
                                            radius: parent.radius
                                        }
                                    }
                                    text: entry.modelData.title
                                    enabled: entry.modelData.enabled
                                    font.pixelSize: 14
                                    Keys.onUpPressed: appMenu.focusEntry(entry.index, -1)
                                    Keys.onDownPressed: appMenu.focusEntry(entry.index, 1)
                                    Keys.onTabPressed: appMenu.focusEntry(entry.index, 1)
                                    Keys.onBacktabPressed: appMenu.focusEntry(entry.index, -1)
                                    Keys.onReturnPressed: menuItem.clicked()
                                    Keys.onEnterPressed: menuItem.clicked()
                                    onClicked: {
                                        // Closing the menu unloads its entries: take the command first.
                                        const command = entry.modelData.command
                                        appMenu.close()
                                        root.mainModel.triggerMenu(command)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.separator
        }
    }

    StackLayout {
        anchors.fill: parent
        visible: !root.firstRun
        currentIndex: root.mainModel.currentIndex

        Repeater {
            model: root.mainModel.tabs
            // A page is made the first time its tab shows in the open window (never behind the
            // first-run form) and kept from then on.
            Loader {
                id: page
                required property var modelData
                required property int index
                readonly property var entry: root.pages[String(page.modelData.tag)]
                readonly property bool showing: root.visible && !root.firstRun
                                                && root.mainModel.currentIndex === page.index
                property bool made: false
                onShowingChanged: if (page.showing && !page.made) page.load()
                onEntryChanged: if (page.made) page.load()
                Component.onCompleted: if (page.showing) page.load()
                function load() {
                    page.made = true
                    if (page.entry)
                        page.setSource(page.entry.source, {"viewModel": page.entry.viewModel})
                }
                // A language change rebuilds the page in the new language.
                Connections {
                    target: page.made && page.entry ? page.entry.viewModel : null
                    ignoreUnknownSignals: true
                    function onLanguageRevisionChanged() {
                        page.source = ""
                        page.load()
                    }
                }

                // A tab whose page was not handed over: its title.
                Label {
                    visible: page.made && !page.entry
                    anchors.centerIn: parent
                    text: page.modelData.title
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                    color: Theme.tertiary
                }
            }
        }
    }

    // The first-run form: the wizard or the repair screen over the whole window (the one screen
    // can give way to the other: the wizard to the repair screen when an earlier set-up shows).
    Loader {
        id: firstRunContent
        objectName: "firstRunContent"
        anchors.fill: parent
        z: 5
        active: !!root.firstRun
        onActiveChanged: load()
        Component.onCompleted: load()
        Connections {
            target: root
            function onFirstRunChanged() {
                if (firstRunContent.active)
                    firstRunContent.load()
            }
        }
        function load() {
            if (!root.firstRun)
                return
            // Already showing this screen (both the activation and the change report it).
            if (firstRunContent.item && String(firstRunContent.source) === String(root.firstRun.source)
                    && firstRunContent.item.viewModel === root.firstRun.viewModel)
                return
            firstRunContent.setSource(root.firstRun.source, {"viewModel": root.firstRun.viewModel})
        }
    }

    // The fallback toast: 14 pt below the top of the pages, slides in from the top while fading in,
    // fades out; closes by itself 2.5 s after it appeared (the toast center's rule) or by its button.
    Item {
        id: toast
        objectName: "fallbackToast"
        readonly property bool shown: root.toastModel !== null && root.toastModel.shown
        z: 10
        width: Math.min(360, root.width - 28)
        height: toastRow.implicitHeight + 20
        anchors.horizontalCenter: parent.horizontalCenter
        y: shown ? 14 : -height
        opacity: shown ? 1 : 0
        visible: opacity > 0
        Behavior on y { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { duration: 220 } }

        Rectangle {  // shadow: black at 25 %, 2 pt down
            anchors.fill: parent
            anchors.topMargin: 2
            anchors.bottomMargin: -2
            radius: Theme.radius
            color: Theme.shadow
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.radius
            color: Theme.floatingFill
            border.width: 1
            border.color: root.toastModel ? root.toastModel.borderColor : "transparent"
        }
        RowLayout {
            id: toastRow
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.topMargin: 10
            anchors.bottomMargin: 10
            spacing: Theme.spacingRegular

            Label {
                text: root.toastModel ? root.toastModel.glyph : ""
                color: root.toastModel ? root.toastModel.tint : "transparent"
                font.pixelSize: 14
            }
            Label {
                Layout.fillWidth: true
                text: root.toastModel ? root.toastModel.message : ""
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                font.pixelSize: 13
                color: Theme.primary
            }
            AbstractButton {
                id: toastClose
                implicitWidth: 24
                implicitHeight: 24
                onClicked: if (root.toastModel) root.toastModel.dismiss()
                background: FocusRing {
                    shown: toastClose.visualFocus
                    radius: Theme.radiusSmall
                }
                contentItem: Text {
                    text: "\u2715"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: Theme.tertiary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
}
