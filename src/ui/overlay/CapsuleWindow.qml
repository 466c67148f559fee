import QtQuick
import QtQuick.Window
import Kh.Kit
import Kh.Overlay

// The capsule: a translucent pill with the status icon and the tail of the text, or in the error
// phase a warning with the message (or the undelivered text) and its buttons. Every size, text,
// colour and visibility comes from `viewModel` (CapsuleViewModel).
Window {
    id: window
    required property CapsuleViewModel viewModel
    // The panel that shows this window: Escape that no view handled goes to it.
    required property QmlOverlayPanel panel

    color: "transparent"

    readonly property real rowWidth: {
        var w = window.viewModel.statusIcon === "warning" ? warning.width : window.viewModel.waveWidth
        w += window.viewModel.spacing + tailText.width
        if (window.viewModel.showCopy) w += window.viewModel.spacing + copyButton.width
        if (window.viewModel.showRetry) w += window.viewModel.spacing + retryButton.width
        return w
    }

    Item {
        id: content
        objectName: "content"
        focus: true
        implicitWidth: Math.ceil(window.rowWidth + 2 * window.viewModel.margin)
        implicitHeight: window.viewModel.capsuleHeight
        width: implicitWidth
        height: implicitHeight
        anchors.centerIn: parent
        Keys.onEscapePressed: window.panel.cancelOperation()

        opacity: window.viewModel.shown ? 1 : 0
        scale: window.viewModel.shown ? 1 : 0.82
        Behavior on opacity { NumberAnimation { duration: window.viewModel.shown ? 350 : 220; easing.type: window.viewModel.shown ? Easing.OutBack : Easing.InQuad } }
        Behavior on scale { NumberAnimation { duration: window.viewModel.shown ? 350 : 220; easing.type: window.viewModel.shown ? Easing.OutBack : Easing.InQuad } }

        Rectangle {
            anchors.fill: parent
            radius: window.viewModel.radius
            color: Qt.rgba(0.11, 0.11, 0.12, 0.86)
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: Qt.rgba(1, 1, 1, 0.045)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.18)
            }
        }

        Item {
            id: row
            anchors.centerIn: parent
            width: window.rowWidth
            height: content.height

            Item {
                id: icon
                visible: window.viewModel.statusIcon !== "warning"
                width: window.viewModel.waveWidth
                height: window.viewModel.waveMaxHeight
                anchors.verticalCenter: parent.verticalCenter
                LevelBars {
                    visible: window.viewModel.statusIcon === "meter"
                    anchors.centerIn: parent
                    bars: window.viewModel.bars
                    barWidth: window.viewModel.barWidth
                    barSpacing: window.viewModel.barSpacing
                    maxHeight: window.viewModel.waveMaxHeight
                    barColor: Qt.rgba(1.0, 0.62, 0.04, 0.85)
                }
                Spinner {
                    visible: window.viewModel.statusIcon === "spinner"
                    anchors.centerIn: parent
                    size: window.viewModel.textSize
                    color: "#FF9F0A"
                }
                Rectangle {
                    visible: window.viewModel.statusIcon === "check"
                    anchors.centerIn: parent
                    width: window.viewModel.checkSize
                    height: width
                    radius: width / 2
                    color: "#32D74B"
                    Text {
                        anchors.centerIn: parent
                        text: "\u2713"
                        color: "white"
                        font.bold: true
                        font.pixelSize: Math.round(parent.width * 0.7)  // whole pixels, the nearest size
                    }
                }
            }
            Text {
                id: warning
                visible: window.viewModel.statusIcon === "warning"
                anchors.verticalCenter: parent.verticalCenter
                text: "\u26A0"
                color: "#FF9F0A"
                font.pixelSize: Math.round(window.viewModel.textSize)
            }
            TailText {
                id: tailText
                x: (window.viewModel.statusIcon === "warning" ? warning.width : window.viewModel.waveWidth) + window.viewModel.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: window.viewModel.displayText
                fontSize: window.viewModel.textSize
                maxWidth: window.viewModel.textMaxWidth
                color: window.viewModel.textColor
            }
            GlyphButton {
                id: copyButton
                visible: window.viewModel.showCopy
                x: tailText.x + tailText.width + window.viewModel.spacing
                anchors.verticalCenter: parent.verticalCenter
                glyph: "\u2398"
                glyphSize: window.viewModel.buttonIconSize
                boxSize: window.viewModel.buttonIconSize * 1.5
                color: Qt.rgba(1, 1, 1, 0.85)
                tooltip: window.viewModel.copyTooltip
                onClicked: window.viewModel.copy()
            }
            GlyphButton {
                id: retryButton
                visible: window.viewModel.showRetry
                x: (window.viewModel.showCopy ? copyButton.x + copyButton.width : tailText.x + tailText.width) + window.viewModel.spacing
                anchors.verticalCenter: parent.verticalCenter
                glyph: "\u21BB"
                bold: true
                glyphSize: window.viewModel.buttonIconSize
                boxSize: window.viewModel.buttonIconSize * 1.5
                color: Qt.rgba(1, 1, 1, 0.85)
                tooltip: window.viewModel.retryTooltip
                onClicked: window.viewModel.retry()
            }
        }
    }
}
