import QtQuick
import QtQuick.Window

// The capsule: a translucent pill with the status icon and the tail of the text, or in the error
// phase a warning with the message (or the undelivered text) and its buttons. Every size, text,
// colour and visibility comes from `capsule` (CapsuleViewModel).
Window {
    id: window
    color: "transparent"

    readonly property real rowWidth: {
        var w = capsule.statusIcon === "warning" ? warning.width : capsule.waveWidth
        w += capsule.spacing + tailText.width
        if (capsule.showCopy) w += capsule.spacing + copyButton.width
        if (capsule.showRetry) w += capsule.spacing + retryButton.width
        return w
    }

    Item {
        id: content
        objectName: "content"
        focus: true
        implicitWidth: Math.ceil(window.rowWidth + 2 * capsule.margin)
        implicitHeight: capsule.capsuleHeight
        width: implicitWidth
        height: implicitHeight
        anchors.centerIn: parent
        Keys.onEscapePressed: panel.cancelOperation()

        opacity: capsule.shown ? 1 : 0
        scale: capsule.shown ? 1 : 0.82
        Behavior on opacity { NumberAnimation { duration: capsule.shown ? 350 : 220; easing.type: capsule.shown ? Easing.OutBack : Easing.InQuad } }
        Behavior on scale { NumberAnimation { duration: capsule.shown ? 350 : 220; easing.type: capsule.shown ? Easing.OutBack : Easing.InQuad } }

        Rectangle {
            anchors.fill: parent
            radius: capsule.radius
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
                visible: capsule.statusIcon !== "warning"
                width: capsule.waveWidth
                height: capsule.waveMaxHeight
                anchors.verticalCenter: parent.verticalCenter
                LevelBars {
                    visible: capsule.statusIcon === "meter"
                    anchors.centerIn: parent
                    bars: capsule.bars
                    barWidth: capsule.barWidth
                    barSpacing: capsule.barSpacing
                    maxHeight: capsule.waveMaxHeight
                    barColor: Qt.rgba(1.0, 0.62, 0.04, 0.85)
                }
                Spinner {
                    visible: capsule.statusIcon === "spinner"
                    anchors.centerIn: parent
                    size: capsule.textSize
                    color: "#FF9F0A"
                }
                Rectangle {
                    visible: capsule.statusIcon === "check"
                    anchors.centerIn: parent
                    width: capsule.checkSize
                    height: width
                    radius: width / 2
                    color: "#32D74B"
                    Text {
                        anchors.centerIn: parent
                        text: "\u2713"
                        color: "white"
                        font.bold: true
                        font.pixelSize: parent.width * 0.7
                    }
                }
            }
            Text {
                id: warning
                visible: capsule.statusIcon === "warning"
                anchors.verticalCenter: parent.verticalCenter
                text: "\u26A0"
                color: "#FF9F0A"
                font.pixelSize: capsule.textSize
            }
            TailText {
                id: tailText
                x: (capsule.statusIcon === "warning" ? warning.width : capsule.waveWidth) + capsule.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: capsule.displayText
                fontSize: capsule.textSize
                maxWidth: capsule.textMaxWidth
                color: capsule.textColor
            }
            GlyphButton {
                id: copyButton
                visible: capsule.showCopy
                x: tailText.x + tailText.width + capsule.spacing
                anchors.verticalCenter: parent.verticalCenter
                glyph: "\u2398"
                glyphSize: capsule.buttonIconSize
                boxSize: capsule.buttonIconSize * 1.5
                color: Qt.rgba(1, 1, 1, 0.85)
                tooltip: capsule.copyTooltip
                onClicked: capsule.copy()
            }
            GlyphButton {
                id: retryButton
                visible: capsule.showRetry
                x: (capsule.showCopy ? copyButton.x + copyButton.width : tailText.x + tailText.width) + capsule.spacing
                anchors.verticalCenter: parent.verticalCenter
                glyph: "\u21BB"
                bold: true
                glyphSize: capsule.buttonIconSize
                boxSize: capsule.buttonIconSize * 1.5
                color: Qt.rgba(1, 1, 1, 0.85)
                tooltip: capsule.retryTooltip
                onClicked: capsule.retry()
            }
        }
    }
}
