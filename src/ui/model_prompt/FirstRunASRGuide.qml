import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The first-run model prompt: a tinted rounded card with a title, an explanation, two buttons and,
// while a host keeps it on screen, the download's progress or its failure. Every rule lives in
// the view model `guide` (FirstRunGuideModel).
Rectangle {
    id: card
    objectName: "firstRunGuide"
    readonly property color accent: "#0a84ff"
    implicitWidth: 420
    implicitHeight: stack.implicitHeight + 20
    radius: 8
    color: Qt.rgba(accent.r, accent.g, accent.b, 0.06)
    border.width: 1
    border.color: Qt.rgba(accent.r, accent.g, accent.b, 0.18)

    ColumnLayout {
        id: stack
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 8
            // The exclamation-mark-in-a-circle symbol, in the tint colour, in an 18 x 18 frame.
            Item {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                Layout.alignment: Qt.AlignTop
                Rectangle {
                    anchors.centerIn: parent
                    width: 15
                    height: 15
                    radius: 7.5
                    color: "transparent"
                    border.width: 1.5
                    border.color: card.accent
                    Text {
                        anchors.centerIn: parent
                        text: "!"
                        color: card.accent
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                    }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Text {
                    objectName: "title"
                    Layout.fillWidth: true
                    text: guide.title
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: palette.windowText
                }
                Text {
                    objectName: "explanation"
                    Layout.fillWidth: true
                    text: guide.explanation
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.6)
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignLeft
            spacing: 8
            Item { Layout.preferredWidth: 18; Layout.preferredHeight: 1 }
            Button {
                id: downloadButton
                objectName: "downloadButton"
                text: guide.downloadLabel
                enabled: guide.downloadEnabled
                highlighted: true
                font.pixelSize: 11
                padding: 4
                leftPadding: 10
                rightPadding: 10
                onClicked: guide.download()
            }
            Button {
                objectName: "cloudButton"
                text: guide.cloudLabel
                font.pixelSize: 11
                padding: 4
                leftPadding: 10
                rightPadding: 10
                onClicked: guide.switchToCloud()
            }
        }

        ColumnLayout {
            objectName: "progressRow"
            visible: guide.showProgress
            Layout.fillWidth: true
            spacing: 4
            ProgressBar {
                objectName: "progressBar"
                Layout.fillWidth: true
                from: 0
                to: 1.0
                value: guide.progress
            }
            Text {
                objectName: "progressText"
                text: guide.progressText
                font.pixelSize: 10
                color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.35)
            }
        }

        Text {
            objectName: "failureText"
            visible: guide.showFailure
            Layout.fillWidth: true
            text: guide.failureText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: "#ff3b30"
        }
    }
}
