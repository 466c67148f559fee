import QtQuick
import Kh.Kit
import Kh.Templates

// One template: its title and switch, its body (at most three lines), and its raw category with
// "编辑" and "恢复" or "删除". Drawn at 0.58 opacity while the template is off. The manager's cards
// set one property per role (`TemplateManagerModel::Role`).
FocusScope {
    id: card
    required property TemplateManagerModel viewModel
    required property string templateId
    required property string title
    required property string body
    required property string category
    required property bool templateEnabled
    required property real cardOpacity
    required property bool builtIn
    required property string switchName
    required property string editName
    required property string removeName

    // The card whose control takes the keyboard focus comes into view in its grid.
    required property int index
    property CardGridView grid: null
    onActiveFocusChanged: if (card.activeFocus && card.grid) card.grid.reveal(card.index)
    // A card made after the others takes its place in the Tab order.
    Component.onCompleted: if (card.grid) card.grid.arrangeLater()

    objectName: "card:" + card.templateId
    opacity: card.cardOpacity

    Rectangle {
        anchors.fill: parent
        radius: Theme.radius
        color: Theme.alpha(Theme.primary, 0.045)
        border.width: 1
        border.color: Theme.alpha(Theme.primary, 0.1)
    }
    // Rows by anchors, not layouts: a card that the grid reuses or keeps out of view still follows
    // its width.
    Item {
        id: content
        anchors.fill: parent
        anchors.margins: 12

        SmallSwitch {
            id: toggle
            objectName: "cardSwitch"
            Accessible.name: card.switchName
            size: "medium"
            anchors.right: parent.right
            y: (22 - height) / 2
            checked: card.templateEnabled
            onFlipped: on => card.viewModel.setEnabled(card.templateId, on)
        }
        InfoLabel {
            objectName: "cardTitle"
            width: toggle.x - 8
            height: 22
            verticalAlignment: Text.AlignVCenter
            text: card.title
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        InfoLabel {
            objectName: "cardBody"
            y: 31
            width: parent.width
            height: 48
            text: card.body
            font.pixelSize: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            verticalAlignment: Text.AlignTop
        }
        InfoLabel {
            objectName: "cardCategory"
            y: 88
            height: 22
            verticalAlignment: Text.AlignVCenter
            text: card.category
            font.pixelSize: Theme.caption2
            color: Theme.tertiary
        }
        Row {
            anchors.right: parent.right
            y: 88
            spacing: Theme.spacingSmall
            PushButton {
                objectName: "editButton"
                size: "toolbar"
                text: card.viewModel.editText
                accessibleName: card.editName
                onClicked: card.viewModel.edit(card.templateId)
            }
            PushButton {
                objectName: card.builtIn ? "restoreButton" : "deleteButton"
                size: "toolbar"
                text: card.builtIn ? card.viewModel.restoreText : card.viewModel.deleteText
                accessibleName: card.removeName
                kind: !card.builtIn ? "destructive" : "plain"
                onClicked: {
                    if (card.builtIn)
                        card.viewModel.restore(card.templateId)
                    else
                        card.viewModel.remove(card.templateId)
                }
            }
        }
    }
}
