import QtQuick
import Kh.Kit
import Kh.Templates

// One skill: its title and switch, its instruction (at most three lines), and its status on the
// device with the arrows, "编辑" and "恢复" or "删除". Drawn at 0.58 opacity while it is off. The
// manager's cards set one property per role (`SkillManagerModel::Role`).
FocusScope {
    id: card
    required property SkillManagerModel viewModel
    required property string skillId
    required property string title
    required property string instruction
    required property bool skillEnabled
    required property real cardOpacity
    required property bool visibleOnDevice
    required property string statusText
    required property color statusColor
    required property bool canMoveUp
    required property bool canMoveDown
    required property bool builtIn
    required property string switchName
    required property string moveUpName
    required property string moveDownName
    required property string editName
    required property string removeName

    // The card whose control takes the keyboard focus comes into view in its grid.
    required property int index
    property CardGridView grid: null
    onActiveFocusChanged: if (card.activeFocus && card.grid) card.grid.reveal(card.index)
    // A card made after the others takes its place in the Tab order.
    Component.onCompleted: if (card.grid) card.grid.arrangeLater()

    objectName: "card:" + card.skillId

    // Moves the card by one place. The focus stays on the card's arrows: on the one pressed while
    // the card can move on that way, else on the other (the card has reached an end).
    function move(arrow, delta) {
        const focused = arrow.activeFocus
        if (delta < 0)
            card.viewModel.moveUp(card.skillId)
        else
            card.viewModel.moveDown(card.skillId)
        if (!focused)
            return
        const other = arrow === upButton ? downButton : upButton
        const keep = arrow.enabled ? arrow : other.enabled ? other : editButton
        keep.forceActiveFocus(Qt.TabFocusReason)
    }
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
            checked: card.skillEnabled
            onFlipped: on => card.viewModel.setEnabled(card.skillId, on)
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
            objectName: "cardInstruction"
            y: 31
            width: parent.width
            height: 48
            text: card.instruction
            font.pixelSize: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            verticalAlignment: Text.AlignTop
        }
        InfoLabel {
            objectName: "cardStatus"
            y: 88
            width: actions.x - 6
            height: 22
            verticalAlignment: Text.AlignVCenter
            text: card.statusText
            font.pixelSize: Theme.caption2
            color: card.statusColor
        }
        Row {
            id: actions
            anchors.right: parent.right
            y: 88
            spacing: Theme.spacingSmall
            PushButton {
                id: upButton
                objectName: "moveUpButton"
                size: "toolbar"
                symbol: "arrow.up"
                help: card.viewModel.moveUpHelp
                accessibleName: card.moveUpName
                enabled: card.canMoveUp
                onClicked: card.move(upButton, -1)
            }
            PushButton {
                id: downButton
                objectName: "moveDownButton"
                size: "toolbar"
                symbol: "arrow.down"
                help: card.viewModel.moveDownHelp
                accessibleName: card.moveDownName
                enabled: card.canMoveDown
                onClicked: card.move(downButton, 1)
            }
            PushButton {
                id: editButton
                objectName: "editButton"
                size: "toolbar"
                text: card.viewModel.editText
                accessibleName: card.editName
                onClicked: card.viewModel.edit(card.skillId)
            }
            PushButton {
                objectName: card.builtIn ? "restoreButton" : "deleteButton"
                size: "toolbar"
                text: card.builtIn ? card.viewModel.restoreText : card.viewModel.deleteText
                accessibleName: card.removeName
                kind: !card.builtIn ? "destructive" : "plain"
                onClicked: {
                    if (card.builtIn)
                        card.viewModel.restore(card.skillId)
                    else
                        card.viewModel.remove(card.skillId)
                }
            }
        }
    }
}
