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
            PlainLabel {
                objectName: "pageCounter"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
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
                            pageContent.setSource(files[pageContent.shownPage], { "viewModel": wizard.viewModel })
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
                objectName: "backButton"
                size: "regular"
                visible: wizard.viewModel.backVisible
                text: wizard.viewModel.texts.back
                onClicked: wizard.viewModel.back()
            }
            PushButton {
                objectName: "secondaryButton"
                size: "regular"
                text: wizard.viewModel.secondaryTitle
                enabled: wizard.viewModel.footerEnabled
                onClicked: wizard.viewModel.secondary()
            }
            Item { Layout.fillWidth: true }
            PushButton {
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
