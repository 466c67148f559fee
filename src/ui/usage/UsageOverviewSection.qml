import QtQuick
import QtQuick.Layouts
import Kh.Kit
import Kh.Usage

// The AI usage section of the status tab: the title row with the refresh button, then a grid of
// the provider cards and the local usage card (two columns from 716 wide).
ColumnLayout {
    id: section
    required property UsageOverviewModel viewModel
    spacing: Theme.spacingRegular

    Component.onCompleted: if (visible) section.viewModel.shown()
    // The page that holds the section is torn down when the window changes form: by then the
    // view model may already be gone.
    onVisibleChanged: {
        if (!section.viewModel)
            return
        if (visible)
            section.viewModel.shown()
        else
            section.viewModel.hidden()
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingSmall
        Item {
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            Symbol { anchors.centerIn: parent; name: "waveform.path.ecg"; size: 15 }
        }
        PlainLabel {
            text: section.viewModel.title
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
        }
        Item { Layout.fillWidth: true }
        Item {
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            Spinner {
                anchors.centerIn: parent
                visible: section.viewModel.isRefreshing
                size: 12
            }
            IconButton {
                objectName: "refreshUsage"
                anchors.centerIn: parent
                visible: !section.viewModel.isRefreshing
                enabled: !section.viewModel.isRefreshing
                symbol: "arrow.clockwise"
                symbolSize: 13
                help: section.viewModel.refreshHelp
                Accessible.name: section.viewModel.refreshHelp
                onClicked: section.viewModel.refreshNow()
            }
        }
    }

    Grid {
        id: grid
        Layout.fillWidth: true
        columns: section.viewModel.columnsFor(width)
        readonly property real cellWidth: (width - (columns - 1) * columnSpacing) / columns
        columnSpacing: 16
        rowSpacing: 16

        Repeater {
            model: section.viewModel.providerCards
            onItemAdded: function (index, item) {
                item.width = Qt.binding(() => grid.cellWidth)
            }
            QuotaCard {
                required property var modelData
                card: modelData
            }
        }
        LocalUsageCard {
            card: section.viewModel.localCard
            width: grid.cellWidth
        }
    }
    // Takes what height is left when the section is given more than it needs.
    Item { Layout.fillHeight: true }
}
