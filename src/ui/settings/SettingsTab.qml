import QtQuick
import QtQuick.Layouts
import Kh.Kit
import Kh.Settings

// The settings tab: the sidebar of categories (180 wide), a divider, and the page of the selected
// category; the missing-fast-LLM alert over it.
Item {
    id: tab
    required property SettingsFrameModel viewModel

    Component.onCompleted: if (tab.visible) tab.viewModel.shown()
    onVisibleChanged: if (visible) tab.viewModel.shown()

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.preferredWidth: 180
            Layout.fillHeight: true
            color: Theme.bar

            // Each category is a Tab stop with its focus ring: Space or Return shows its page, Up
            // and Down show the neighbouring category's page and take the focus there.
            Column {
                id: sidebar
                objectName: "sidebar"
                anchors.fill: parent
                anchors.margins: 8
                spacing: Theme.spacingTiny
                function step(from, delta) {
                    const to = Math.max(0, Math.min(categoryRows.count - 1, from + delta))
                    const item = categoryRows.itemAt(to)
                    if (to === from || !item) return
                    item.forceActiveFocus(Qt.TabFocusReason)
                    tab.viewModel.selection = tab.viewModel.categories[to].raw
                }
                Repeater {
                    id: categoryRows
                    model: tab.viewModel.categories
                    onItemAdded: function (index, item) {
                        item.chosen.connect(() => { tab.viewModel.selection = item.modelData.raw })
                        item.stepped.connect(delta => sidebar.step(index, delta))
                    }
                    delegate: Rectangle {
                        id: row
                        required property var modelData
                        required property int index
                        readonly property bool selected: modelData.raw === tab.viewModel.selection
                        signal chosen()
                        signal stepped(int delta)
                        objectName: "category:" + modelData.raw
                        width: 164  // the sidebar less its margins
                        height: 44
                        radius: Theme.radiusMedium
                        color: selected ? Theme.alpha(Theme.accent, 0.16) : "transparent"
                        activeFocusOnTab: true
                        Accessible.role: Accessible.ListItem
                        Accessible.name: modelData.title
                        Accessible.selected: selected
                        Accessible.onPressAction: row.chosen()
                        Keys.onSpacePressed: row.chosen()
                        Keys.onReturnPressed: row.chosen()
                        Keys.onEnterPressed: row.chosen()
                        Keys.onUpPressed: row.stepped(-1)
                        Keys.onDownPressed: row.stepped(1)
                        FocusRing {
                            shown: row.activeFocus
                            radius: row.radius
                        }

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: Theme.spacingMedium
                            Symbol {
                                name: row.modelData.symbol
                                size: 16
                                tint: row.selected ? Theme.accent : Theme.secondary
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: Theme.spacingTiny
                                PlainLabel {
                                    Layout.fillWidth: true
                                    text: row.modelData.title
                                    font.pixelSize: Theme.body
                                    elide: Text.ElideRight
                                }
                                PlainLabel {
                                    Layout.fillWidth: true
                                    visible: text.length > 0
                                    text: row.modelData.subtitle
                                    font.pixelSize: Theme.caption
                                    color: Theme.secondary
                                    elide: Text.ElideRight
                                }
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: row.chosen()
                        }
                    }
                }
            }
        }
        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.separator
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                id: generalPage
                objectName: "generalPage"
                anchors.fill: parent
                active: tab.viewModel.pageCategory === "general"
                visible: active
                onActiveChanged: load()
                Component.onCompleted: load()
                // Made once each time it shows (an inactive loader forgets its source, so that
                // coming back does not make the page twice).
                function load() {
                    if (generalPage.active)
                        generalPage.setSource("GeneralPage.qml", { "frame": tab.viewModel })
                    else
                        generalPage.source = ""
                }
            }
            // The page of another category: its module file and view model, by address, taken as
            // one value so that a page is never made with another page's view model (or none): Qt
            // leaves such a failed page behind in the loader, where it covered the general page
            // and took its clicks. The loader shows only while it holds a page.
            Loader {
                id: otherPage
                objectName: "otherPage"
                anchors.fill: parent
                visible: otherPage.status === Loader.Ready
                readonly property var wanted: tab.viewModel.page
                onWantedChanged: load()
                Component.onCompleted: load()
                function load() {
                    if (otherPage.wanted.viewModel)
                        otherPage.setSource(otherPage.wanted.source, { "viewModel": otherPage.wanted.viewModel })
                    else
                        otherPage.source = ""
                }
            }
            // A page not handed in yet: its title.
            PlainLabel {
                anchors.centerIn: parent
                visible: !generalPage.active && !otherPage.visible
                text: tab.viewModel.pageTitle
                font.pixelSize: 22
                font.weight: Font.DemiBold
                color: Theme.tertiary
            }
        }
    }

    // The missing-fast-LLM alert.
    Sheet {
        objectName: "fastLLMAlert"
        shown: tab.viewModel.alertShown
        title: tab.viewModel.alertTitle
        message: tab.viewModel.alertMessage
        onCancelled: tab.viewModel.cancelAlert()
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            Item { Layout.fillWidth: true }
            PushButton {
                objectName: "alertCancel"
                size: "regular"
                text: tab.viewModel.alertCancelTitle
                onClicked: tab.viewModel.cancelAlert()
            }
            PushButton {
                objectName: "alertConfirm"
                size: "regular"
                kind: "accent"
                text: tab.viewModel.alertConfirmTitle
                onClicked: tab.viewModel.confirmAlert()
            }
        }
    }
}
