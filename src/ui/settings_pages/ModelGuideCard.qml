import QtQuick
import QtQuick.Layouts
import Kh.Kit
import Kh.SettingsPages

// The first-run model card inside the local engine section: why the offline model is needed, and
// its two buttons ("下载模型", "切到豆包云端"). `guide` is the FirstRunGuideModel.
Rectangle {
    id: card
    required property var guide

    Layout.fillWidth: true
    implicitHeight: stack.implicitHeight + 20
    radius: Theme.radiusLarge
    color: Theme.alpha(Theme.accent, 0.06)
    border.width: 1
    border.color: Theme.alpha(Theme.accent, 0.18)

    ColumnLayout {
        id: stack
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        spacing: Theme.spacingMedium

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            TopSlot {
                Symbol {
                    name: "info.circle"
                    tint: Theme.accent
                    size: 16
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                PlainLabel {
                    objectName: "guideTitle"
                    Layout.fillWidth: true
                    text: card.guide.title
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                PlainLabel {
                    objectName: "guideExplanation"
                    Layout.fillWidth: true
                    text: card.guide.explanation
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
            }
        }
        RowLayout {
            spacing: Theme.spacingMedium
            Item { Layout.preferredWidth: 16; Layout.preferredHeight: 1 }
            PushButton {
                objectName: "guideDownload"
                text: card.guide.downloadLabel
                kind: "accent"
                enabled: card.guide.downloadEnabled
                onClicked: card.guide.download()
            }
            PushButton {
                objectName: "guideCloud"
                text: card.guide.cloudLabel
                onClicked: card.guide.switchToCloud()
            }
        }
    }
}
