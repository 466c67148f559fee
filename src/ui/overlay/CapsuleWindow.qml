import QtQuick
import QtQuick.Window
import Kh.Kit
import Kh.Overlay

// The capsule: a translucent pill with the status icon and the tail of the text, or in the error
// phase a warning with the message (or the undelivered text) and its buttons (copy, retry, close).
// Every size, text, colour and visibility comes from `viewModel` (CapsuleViewModel).
//
// Screen readers see the window named with what it shows and, inside it, a notification with the
// same words that announces itself whenever they change while the capsule is on screen
// ("录音中", "识别中", the result, the error). In the error phase the window has the keyboard
// focus: Tab goes through the buttons, Escape closes.
Window {
    id: window
    required property CapsuleViewModel viewModel
    // The panel that shows this window: Escape that no view handled goes to it.
    required property QmlOverlayPanel panel

    color: "transparent"
    title: window.viewModel.spokenText

    readonly property real rowWidth: {
        var w = window.viewModel.statusIcon === "warning" ? warning.width : window.viewModel.waveWidth
        w += window.viewModel.spacing + tailText.width
        if (window.viewModel.showCopy) w += window.viewModel.spacing + copyButton.width
        if (window.viewModel.showRetry) w += window.viewModel.spacing + retryButton.width
        if (window.viewModel.showClose) w += window.viewModel.spacing + closeButton.width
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
        Accessible.role: Accessible.Notification
        Accessible.name: window.viewModel.spokenText
        // Read out once it can be seen (the capsule fades in) and at each change of its words.
        readonly property bool readable: opacity > 0.5 && window.visible
        readonly property string spoken: window.viewModel.spokenText
        function announce() {
            if (content.readable)
                Accessibility.announce(content)
        }
        onReadableChanged: content.announce()
        onSpokenChanged: content.announce()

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
                takesFocus: true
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
                takesFocus: true
                onClicked: window.viewModel.retry()
            }
            GlyphButton {
                id: closeButton
                objectName: "closeButton"
                visible: window.viewModel.showClose
                x: (window.viewModel.showRetry ? retryButton.x + retryButton.width
                    : window.viewModel.showCopy ? copyButton.x + copyButton.width
                    : tailText.x + tailText.width) + window.viewModel.spacing
                anchors.verticalCenter: parent.verticalCenter
                glyph: "\u2715"
                glyphSize: window.viewModel.buttonIconSize
                boxSize: window.viewModel.buttonIconSize * 1.5
                color: Qt.rgba(1, 1, 1, 0.85)
                tooltip: window.viewModel.closeTooltip
                takesFocus: true
                // As Escape: the capsule leaves at once.
                onClicked: window.panel.cancelOperation()
            }
        }
    }
}
