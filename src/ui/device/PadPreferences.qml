import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Device

// The "设备偏好" panel: buzzer mute and volume, status light, microphone source.
ColumnLayout {
    id: section
    required property PadPreferencesModel viewModel
    spacing: Theme.spacingLarge

    // Buzzer.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        PlainLabel { text: section.viewModel.texts.buzzerTitle; font.pixelSize: Theme.subheadline }
        PlainLabel {
            Layout.topMargin: -4
            Layout.fillWidth: true
            text: section.viewModel.texts.buzzerDetail
            color: Theme.secondary
            font.pixelSize: Theme.caption
            wrapMode: Text.Wrap
            maximumLineCount: 2
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingRegular
            enabled: section.viewModel.deviceControlsEnabled
            opacity: enabled ? 1 : 0.45
            IconButton {
                objectName: "muteButton"
                implicitWidth: 22
                implicitHeight: 22
                symbol: section.viewModel.muteSymbol
                symbolSize: 13
                tint: section.viewModel.muted ? Theme.secondary : Theme.accent
                help: section.viewModel.muteHelp
                Accessible.name: section.viewModel.muteAccessibleName
                onClicked: section.viewModel.toggleMute()
            }
            Basic.Slider {
                objectName: "volumeSlider"
                Layout.fillWidth: true
                from: 0
                to: 100
                stepSize: 20
                value: section.viewModel.volume
                opacity: section.viewModel.muted ? 0.45 : 1
                onMoved: section.viewModel.setVolume(value)
            }
            PlainLabel {
                Layout.minimumWidth: 34
                Layout.preferredWidth: Math.max(34, implicitWidth)
                text: section.viewModel.volumeText
                color: Theme.secondary
                font.pixelSize: Theme.caption
                horizontalAlignment: Text.AlignRight
            }
        }
    }
    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

    // Status light.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        PlainLabel { text: section.viewModel.texts.ledTitle; font.pixelSize: Theme.subheadline }
        PlainLabel {
            Layout.topMargin: -4
            Layout.fillWidth: true
            text: section.viewModel.texts.ledDetail
            color: Theme.secondary
            font.pixelSize: Theme.caption
            wrapMode: Text.Wrap
            maximumLineCount: 2
        }
        AccentSegments {
            objectName: "ledControl"
            Layout.fillWidth: true
            enabled: section.viewModel.deviceControlsEnabled
            model: section.viewModel.ledOptions
            current: section.viewModel.ledValue
            onPicked: value => section.viewModel.setLed(value)
        }
    }
    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

    // Microphone source.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        PlainLabel { text: section.viewModel.texts.micTitle; font.pixelSize: Theme.subheadline }
        PlainLabel {
            Layout.topMargin: -4
            Layout.fillWidth: true
            text: section.viewModel.texts.micDetail
            color: Theme.secondary
            font.pixelSize: Theme.caption
            wrapMode: Text.Wrap
            maximumLineCount: 2
        }
        AccentSegments {
            objectName: "micControl"
            Layout.fillWidth: true
            enabled: section.viewModel.micEnabled
            model: section.viewModel.micOptions
            current: section.viewModel.micSource
            onPicked: value => section.viewModel.setMicSource(value)
        }
    }
    RowLayout {
        visible: section.viewModel.showsSystemMic
        Layout.fillWidth: true
        spacing: Theme.spacingXLarge
        PlainLabel { text: section.viewModel.texts.currentMic; font.pixelSize: Theme.subheadline }
        PlainLabel {
            objectName: "systemMicName"
            Layout.fillWidth: true
            text: section.viewModel.systemMicName
            color: Theme.secondary
            font.pixelSize: Theme.subheadline
            elide: Text.ElideMiddle
            horizontalAlignment: Text.AlignRight
        }
    }
    PlainLabel {
        visible: section.viewModel.showsSystemMic
        Layout.fillWidth: true
        text: section.viewModel.texts.micNote
        color: Theme.secondary
        font.pixelSize: Theme.caption2
        wrapMode: Text.Wrap
    }
}
