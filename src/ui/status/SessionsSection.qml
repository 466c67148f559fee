import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Status

// The agent sessions: header with one chip per provider, the active count, the active cards and
// the folded recent inactive cards.
ColumnLayout {
    id: section
    required property StatusTabModel viewModel
    spacing: Theme.spacingRegular

    SectionHeader {
        Layout.fillWidth: true
        symbol: "bubble.left.and.bubble.right"
        title: section.viewModel.sessionsTitle
        // The chips are made anew whenever a count changes: they sit in a positioner, never
        // directly in the header's layout, which would keep a chip that is gone until its next
        // polish (a hidden window has none) and lay it out on the next change of width.
        Row {
            spacing: Theme.spacingSmall
            Repeater {
                model: section.viewModel.providerChips
                Chip {
                    required property string modelData
                    text: modelData
                }
            }
        }
    }
    PlainLabel {
        objectName: "activeCount"
        text: section.viewModel.activeCountText
        color: Theme.secondary
        font.pixelSize: Theme.caption
        font.weight: Font.DemiBold
    }
    InfoLabel {
        // It may name where Claude Code was looked for: wrapped, never wider than the tab.
        visible: section.viewModel.activeCards.count === 0
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: section.viewModel.emptyText
        color: Theme.tertiary
        font.pixelSize: Theme.caption
    }
    CardGrid {
        objectName: "activeGrid"
        visible: section.viewModel.activeCards.count > 0
        Layout.fillWidth: true
        viewModel: section.viewModel
        cards: section.viewModel.activeCards
    }
    Basic.AbstractButton {
        objectName: "inactiveFold"
        visible: section.viewModel.hasInactive
        implicitWidth: contentItem.implicitWidth
        implicitHeight: contentItem.implicitHeight
        onClicked: section.viewModel.toggleInactive()
        Accessible.name: section.viewModel.inactiveFoldText
        background: Item {}
        contentItem: RowLayout {
            spacing: Theme.spacingXSmall
            Symbol {
                name: section.viewModel.showInactive ? "chevron.down" : "chevron.right"
                size: 9
            }
            PlainLabel {
                text: section.viewModel.inactiveFoldText
                color: Theme.secondary
                font.pixelSize: Theme.caption
            }
        }
    }
    CardGrid {
        objectName: "inactiveGrid"
        visible: section.viewModel.hasInactive && section.viewModel.showInactive
        Layout.fillWidth: true
        viewModel: section.viewModel
        cards: section.viewModel.showInactive ? section.viewModel.inactiveCards : null
    }
}
