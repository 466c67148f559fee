import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Settings
import Kh.FirstRun

// The first-run wizard: a header with the page counter, the page's task at the left and its help
// at the right, and the footer. Every text and rule comes from `viewModel`.
Rectangle {
    id: wizard
    required property FirstRunWizardModel viewModel
    color: Theme.window
    implicitWidth: 960
    implicitHeight: 640
    Component.onCompleted: {
        wizard.viewModel.shown()
        if (wizard.viewModel.fastLLM)
            wizard.viewModel.fastLLM.loadOnce()
    }

    // After a page change the focus stays on the footer button that had it while that one can
    // still be pressed; otherwise (a greyed "完成设置", or nothing) it goes to the page's first
    // control, and failing that to the first enabled footer button.
    function inside(item, ancestor) {
        let at = item
        while (at) {
            if (at === ancestor)
                return true
            at = at.parent
        }
        return false
    }
    property Timer keepFocusLater: Timer {
        interval: 0
        onTriggered: wizard.keepFocus()
    }
    function keepFocus() {
        const current = wizard.Window.activeFocusItem
        if (current && current !== wizard && current.enabled && current.visible && wizard.inside(current, wizard))
            return
        const first = pageContent.item ? pageContent.nextItemInFocusChain(true) : null
        if (first && wizard.inside(first, pageContent)) {
            first.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        for (const button of [primaryButton, secondaryButton, backButton]) {
            if (button.visible && button.enabled) {
                button.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            PlainLabel {
                text: wizard.viewModel.texts.brand
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            // The page counter; a page change is announced once, with the page's title and its
            // place ("语音识别 3 / 4"), and with the focused footer button's new name when the
            // change renamed it ("下一步" turning into "完成设置" on the last page).
            StatusText {
                objectName: "pageCounter"
                // The counter itself is read where it stands ("3 / 4"); its notice says the page.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                readonly property bool renamesFocus: primaryButton.activeFocus && wizard.viewModel.page === 3
                spokenText: wizard.viewModel.pageTitle + " " + text
                            + (renamesFocus ? " " + primaryButton.text : "")
                text: wizard.viewModel.counterText
                font.pixelSize: Theme.subheadline
                color: Theme.secondary
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Row {
                anchors.centerIn: parent
                spacing: 32
                ColumnLayout {
                    width: 320
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 18
                    PlainLabel {
                        objectName: "pageTitle"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Layout.fillWidth: true
                        text: wizard.viewModel.pageTitle
                        font.pixelSize: 32
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }
                    Loader {
                        id: pageContent
                        objectName: "pageContent"
                        Layout.fillWidth: true
                        readonly property int shownPage: wizard.viewModel.page
                        onShownPageChanged: load()
                        Component.onCompleted: load()
                        function load() {
                            const files = ["WizardPermissionPage.qml", "WizardDevicePage.qml",
                                           "WizardRecognitionPage.qml", "WizardFastLLMPage.qml"]
                            // The page that goes is hidden first: its lines leave the screen
                            // reader's view before they are destroyed.
                            if (pageContent.item)
                                pageContent.item.visible = false
                            pageContent.setSource(files[pageContent.shownPage], { "viewModel": wizard.viewModel })
                            wizard.keepFocusLater.restart()
                        }
                    }
                }
                Rectangle {
                    width: 520
                    height: 430
                    radius: Theme.radiusXLarge
                    color: Theme.panelFill
                    border.color: Theme.panelStroke
                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 20
                        spacing: 14
                        InfoLabel {
                            Layout.fillWidth: true
                            text: wizard.viewModel.helpTitle
                            font.pixelSize: Theme.headline
                            font.weight: Font.DemiBold
                            wrapMode: Text.Wrap
                        }
                        InfoLabel {
                            Layout.fillWidth: true
                            text: wizard.viewModel.helpText
                            font.pixelSize: Theme.subheadline
                            color: Theme.secondary
                            wrapMode: Text.Wrap
                        }
                        Item {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 300
                            Symbol {
                                anchors.centerIn: parent
                                name: wizard.viewModel.picture
                                size: 180
                                tint: Theme.accent
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingRegular
            PushButton {
                id: backButton
                objectName: "backButton"
                size: "regular"
                visible: wizard.viewModel.backVisible
                text: wizard.viewModel.texts.back
                onClicked: wizard.viewModel.back()
            }
            PushButton {
                id: secondaryButton
                objectName: "secondaryButton"
                size: "regular"
                text: wizard.viewModel.secondaryTitle
                enabled: wizard.viewModel.footerEnabled
                onClicked: wizard.viewModel.secondary()
            }
            Item { Layout.fillWidth: true }
            PushButton {
                id: primaryButton
                objectName: "primaryButton"
                size: "regular"
                kind: "accent"
                implicitWidth: 104
                implicitHeight: 36
                pixelSize: 16
                text: wizard.viewModel.primaryTitle
                enabled: wizard.viewModel.footerEnabled
                onClicked: wizard.viewModel.primary()
            }
        }
    }
}
