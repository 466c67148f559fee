import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Device

// The Tonewand's firmware area: the version row with the offer, then the status row of the
// update's state (activity, progress with cancel, verifying, finished, or a new check).
ColumnLayout {
    id: area
    required property DeviceCardModel viewModel
    readonly property int kind: viewModel.firmwareRowKind
    spacing: 5

    // The version, then the offer and its button; they wrap under it when the card is narrow.
    Flow {
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        PlainLabel {
            objectName: "firmwareVersion"
            height: 22
            verticalAlignment: Text.AlignVCenter
            text: area.viewModel.firmwareVersionText
            color: Theme.secondary
            font.pixelSize: Theme.caption2
        }
        PlainLabel {
            visible: area.viewModel.offerText.length > 0
            height: 22
            verticalAlignment: Text.AlignVCenter
            text: area.viewModel.offerText
            color: Theme.secondary
            font.pixelSize: Theme.caption2
        }
        PushButton {
            objectName: "updateButton"
            size: "medium"
            visible: area.viewModel.offerText.length > 0
            text: area.viewModel.texts.update
            kind: "accent"
            pixelSize: Theme.caption2
            enabled: area.viewModel.updateEnabled
            onClicked: area.viewModel.startUpdate()
        }
    }

    // 1: activity; 3: verifying with the power warning.
    ColumnLayout {
        visible: area.kind === 1 || area.kind === 3
        Layout.fillWidth: true
        spacing: Theme.spacingTiny
        RowLayout {
            spacing: Theme.spacingSmall
            Basic.BusyIndicator { implicitWidth: 14; implicitHeight: 14; running: parent.visible }
            PlainLabel {
                objectName: "firmwareActivity"
                text: area.viewModel.firmwareRowText
                color: area.viewModel.firmwareRowColor
                font.pixelSize: Theme.caption2
            }
        }
        PlainLabel {
            visible: area.kind === 3
            Layout.fillWidth: true
            text: area.viewModel.firmwareNote
            color: Theme.orange
            font.pixelSize: Theme.caption2
            wrapMode: Text.Wrap
        }
    }

    // 2: progress.
    RowLayout {
        visible: area.kind === 2
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        Basic.ProgressBar {
            objectName: "firmwareProgress"
            Layout.fillWidth: true
            Layout.minimumWidth: 40
            Layout.maximumWidth: 130
            from: 0
            to: 1
            indeterminate: area.viewModel.firmwareProgress < 0
            value: Math.max(0, area.viewModel.firmwareProgress)
        }
        PlainLabel {
            objectName: "firmwareProgressText"
            text: area.viewModel.firmwareRowText
            color: Theme.secondary
            font.pixelSize: Theme.caption2
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 6 }
        PushButton {
            objectName: "cancelUpdateButton"
            size: "medium"
            visible: area.viewModel.firmwareCancellable
            text: area.viewModel.texts.cancelUpdate
            pixelSize: Theme.caption2
            onClicked: area.viewModel.cancelUpdate()
        }
    }

    // 4: finished.
    RowLayout {
        visible: area.kind === 4
        spacing: Theme.spacingXSmall
        Symbol { name: "checkmark.circle.fill"; size: 10; tint: Theme.green }
        PlainLabel { text: area.viewModel.firmwareRowText; color: Theme.green; font.pixelSize: Theme.caption2 }
    }

    // 5: cancelled or failed, with a new check.
    RowLayout {
        visible: area.kind === 5
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        PlainLabel {
            objectName: "firmwareRetryText"
            Layout.fillWidth: true
            text: area.viewModel.firmwareRowText
            color: area.viewModel.firmwareRowColor
            font.pixelSize: Theme.caption2
            elide: Text.ElideRight
        }
        PushButton {
            objectName: "checkButton"
            size: "medium"
            text: area.viewModel.texts.check
            pixelSize: Theme.caption2
            onClicked: area.viewModel.checkForUpdate()
        }
    }
}
