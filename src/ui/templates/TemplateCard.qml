import QtQuick
import QtQuick.Layouts
import Kh.Kit
import Kh.Templates

// One template: its title and switch, its body (at most three lines), and its raw category with
// "编辑" and "恢复" or "删除". Drawn at 0.58 opacity while the template is off.
Item {
    id: card
    required property TemplateManagerModel viewModel
    required property var cardData

    objectName: "card:" + card.cardData.id
    opacity: card.cardData.opacity

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.alpha(Theme.primary, 0.045)
        border.width: 1
        border.color: Theme.alpha(Theme.primary, 0.1)
    }
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 9
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 22
            spacing: 8
            PlainLabel {
                objectName: "cardTitle"
                Layout.fillWidth: true
                text: card.cardData.title
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            SmallSwitch {
                objectName: "cardSwitch"
                checked: card.cardData.enabled
                onFlipped: on => card.viewModel.setEnabled(card.cardData.id, on)
            }
        }
        PlainLabel {
            objectName: "cardBody"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            text: card.cardData.body
            font.pixelSize: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            verticalAlignment: Text.AlignTop
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 22
            spacing: 6
            PlainLabel {
                objectName: "cardCategory"
                text: card.cardData.category
                font.pixelSize: Theme.caption2
                color: Theme.tertiary
            }
            Item { Layout.fillWidth: true }
            SmallButton {
                objectName: "editButton"
                text: card.viewModel.editText
                onClicked: card.viewModel.edit(card.cardData.id)
            }
            SmallButton {
                objectName: card.cardData.builtIn ? "restoreButton" : "deleteButton"
                text: card.cardData.builtIn ? card.viewModel.restoreText : card.viewModel.deleteText
                destructive: !card.cardData.builtIn
                onClicked: {
                    if (card.cardData.builtIn)
                        card.viewModel.restore(card.cardData.id)
                    else
                        card.viewModel.remove(card.cardData.id)
                }
            }
        }
    }
}
