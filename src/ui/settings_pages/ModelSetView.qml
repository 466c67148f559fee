import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kh.Kit
import Kh.SettingsPages

// One model set's block: status row, failure line (here or below the progress; in orange the
// failed re-download that kept the working set), the four info lines, the progress bar and the
// buttons. Every rule is in ModelSetBlock.
Column {
    id: view
    required property ModelSetBlock block

    Layout.fillWidth: true
    spacing: Theme.spacingRegular

    RowLayout {
        width: view.width
        spacing: Theme.spacingSmall
        Dot {
            size: 8
            color: view.block.dotColor
        }
        PlainLabel {
            objectName: "modelStatus"
            Layout.fillWidth: true
            text: view.block.statusText
            font.pixelSize: Theme.caption
            elide: Text.ElideRight
        }
    }
    PlainLabel {
        objectName: "modelFailureFirst"
        visible: view.block.showFailure && view.block.failureFirst
        width: view.width
        text: view.block.failureText
        font.pixelSize: Theme.caption
        color: Theme.red
        wrapMode: Text.Wrap
    }
    PlainLabel {
        objectName: "modelRedownloadFailureFirst"
        visible: view.block.showRedownloadFailure && view.block.failureFirst
        width: view.width
        text: view.block.redownloadFailureText
        font.pixelSize: Theme.caption
        color: Theme.orange
        wrapMode: Text.Wrap
    }
    ColumnLayout {
        width: view.width
        spacing: Theme.spacingTiny
        PlainLabel {
            objectName: "modelVersion"
            Layout.fillWidth: true
            text: view.block.versionLine
            font.pixelSize: Theme.caption
            color: Theme.tertiary
            elide: Text.ElideRight
        }
        PlainLabel {
            objectName: "modelSize"
            Layout.fillWidth: true
            text: view.block.sizeLine
            font.pixelSize: Theme.caption
            color: Theme.tertiary
            elide: Text.ElideRight
        }
        PlainLabel {
            objectName: "modelPath"
            Layout.fillWidth: true
            text: view.block.pathLine
            font.pixelSize: Theme.caption2
            color: Theme.tertiary
            elide: view.block.pathKnown ? Text.ElideMiddle : Text.ElideRight
        }
        PlainLabel {
            objectName: "modelPurpose"
            Layout.fillWidth: true
            text: view.block.purposeLine
            font.pixelSize: Theme.caption
            color: Theme.tertiary
            elide: Text.ElideRight
        }
    }
    ProgressBar {
        visible: view.block.showProgress
        width: view.width
        from: 0
        to: 1.0
        value: view.block.progress
    }
    PlainLabel {
        objectName: "modelFailure"
        visible: view.block.showFailure && !view.block.failureFirst
        width: view.width
        text: view.block.failureText
        font.pixelSize: Theme.caption
        color: Theme.red
        wrapMode: Text.Wrap
    }
    PlainLabel {
        objectName: "modelRedownloadFailure"
        visible: view.block.showRedownloadFailure && !view.block.failureFirst
        width: view.width
        text: view.block.redownloadFailureText
        font.pixelSize: Theme.caption
        color: Theme.orange
        wrapMode: Text.Wrap
    }
    PlainLabel {
        objectName: "modelUnavailable"
        visible: view.block.showUnavailable
        width: view.width
        text: view.block.unavailableText
        font.pixelSize: Theme.caption
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
    RowLayout {
        visible: view.block.showRedownload || view.block.showDelete || view.block.showDownload
        spacing: Theme.spacingMedium
        PushButton {
            objectName: "modelRedownload"
            visible: view.block.showRedownload
            text: view.block.redownloadLabel
            onClicked: view.block.redownload()
        }
        PushButton {
            id: deleteButton
            objectName: "modelDelete"
            visible: view.block.showDelete
            text: view.block.deleteLabel
            help: view.block.deleteTooltip
            textColor: hovered ? Theme.red : Theme.secondary
            onClicked: view.block.remove()
        }
        PushButton {
            objectName: "modelDownload"
            visible: view.block.showDownload
            text: view.block.downloadLabel
            kind: "accent"
            onClicked: view.block.download()
        }
    }
}
