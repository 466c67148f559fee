import QtQuick
import QtQuick.Window
import Kh.Kit
import Kh.Overlay

// The editor panel: a title bar (status, chips, retry, close) over a body that shows the live
// draft, a spinner row, the error message or the editable text. Every size, text, colour and
// visibility comes from `viewModel` (EditorViewModel); the text field's keys go through
// viewModel.keyAction, and its text follows `overlayState.text` both ways.
Window {
    id: window
    required property EditorViewModel viewModel
    required property OverlayState overlayState
    // The panel that shows this window: Escape that no view handled goes to it.
    required property QmlOverlayPanel panel

    color: "transparent"

    readonly property real titleHeight: 48
    readonly property real bodyHeight: {
        switch (window.viewModel.body) {
        case "error": return 10 + errorText.height + (window.viewModel.errorShowsEditor ? 6 + window.viewModel.editorHeight : 0) + 16
        case "draft": return 14 + window.viewModel.editorHeight + 16
        case "editor": return 10 + window.viewModel.editorHeight + 16
        default: return window.viewModel.placeholderProcessing ? 36 + 10 : 6
        }
    }

    Item {
        id: content
        objectName: "content"
        focus: true
        width: window.viewModel.panelWidth
        implicitWidth: window.viewModel.panelWidth
        implicitHeight: window.titleHeight + window.bodyHeight
        height: implicitHeight
        Keys.onEscapePressed: window.panel.cancelOperation()

        Rectangle {
            anchors.fill: parent
            radius: window.viewModel.cornerRadius
            color: Qt.rgba(0.11, 0.11, 0.12, 0.9)
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(0.19, 0.19, 0.20, 0.92) }
                GradientStop { position: 0.5; color: Qt.rgba(0.13, 0.13, 0.14, 0.92) }
                GradientStop { position: 1.0; color: Qt.rgba(0.09, 0.09, 0.10, 0.92) }
            }
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.16)
        }

        // Title bar.
        Item {
            id: titleBar
            width: parent.width
            height: window.titleHeight
            Item {
                id: statusIcon
                x: 14
                width: 22
                height: 18
                anchors.verticalCenter: parent.verticalCenter
                LevelBars {
                    visible: window.viewModel.statusIcon === "meter"
                    anchors.centerIn: parent
                    bars: window.viewModel.bars
                    barWidth: 2
                    barSpacing: 1.5
                    maxHeight: 14
                    barColor: Qt.rgba(1.0, 0.62, 0.04, 0.85)
                }
                Spinner {
                    visible: window.viewModel.statusIcon === "spinner"
                    anchors.centerIn: parent
                    size: 12
                    color: Qt.rgba(1, 1, 1, 0.8)
                }
                Rectangle {
                    visible: window.viewModel.statusIcon === "check"
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    radius: 7
                    color: "#32D74B"
                    Text { anchors.centerIn: parent; text: "\u2713"; color: "white"; font.bold: true; font.pixelSize: 10 }
                }
                Text {
                    visible: window.viewModel.statusIcon === "warning"
                    anchors.centerIn: parent
                    text: "\u26A0"
                    color: "#FF453A"
                    font.pixelSize: 13
                }
            }
            Text {
                id: statusLabel
                x: statusIcon.x + statusIcon.width + 6
                anchors.verticalCenter: parent.verticalCenter
                text: window.viewModel.statusText
                color: window.viewModel.statusColor
                font.pixelSize: 11
                font.weight: Font.DemiBold
                maximumLineCount: 1
            }
            Row {
                id: trailing
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.spacingSmall
                Rectangle {
                    id: badgeChip
                    visible: window.viewModel.showBadge
                    anchors.verticalCenter: parent.verticalCenter
                    height: badgeLabel.implicitHeight + 10
                    width: Math.min(badgeLabel.implicitWidth, Math.max(40, content.width - statusLabel.x - statusLabel.width - 130)) + 7 + 5 + 16
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.055)
                    Rectangle {
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 7; height: 7; radius: 3.5
                        color: window.viewModel.badgeColor
                    }
                    Text {
                        id: badgeLabel
                        x: 20
                        width: parent.width - 28
                        anchors.verticalCenter: parent.verticalCenter
                        text: window.viewModel.badgeName
                        color: Qt.rgba(1, 1, 1, 0.85)
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                Text {
                    visible: window.viewModel.showSource
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 2; rightPadding: 2; topPadding: 3; bottomPadding: 3
                    text: window.viewModel.sourceLabel
                    color: Qt.rgba(0.92, 0.92, 0.96, 0.6 * 0.56)
                    font.pixelSize: 9
                    font.weight: Font.Medium
                }
                GlyphButton {
                    visible: window.viewModel.showRetry
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: "\u21BB"; bold: true; glyphSize: 11; boxSize: 24
                    color: Qt.rgba(1, 1, 1, 0.85)
                    tooltip: window.viewModel.retryTooltip
                    onClicked: window.viewModel.retry()
                }
                GlyphButton {
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: "\u2715"; glyphSize: 15; boxSize: 30
                    color: Qt.rgba(0.92, 0.92, 0.96, 0.6 * 0.85)
                    tooltip: window.viewModel.closeTooltip
                    onClicked: window.viewModel.close()
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Qt.rgba(1, 1, 1, 0.035)
            }
        }

        // Body.
        Text {
            id: errorText
            visible: window.viewModel.body === "error"
            x: 16
            y: window.titleHeight + 10
            width: content.width - 32
            text: window.viewModel.errorMessage
            color: "#FF453A"
            font.pixelSize: 10
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        Flickable {
            id: draftView
            visible: window.viewModel.body === "draft"
            x: 16
            y: window.titleHeight + 14
            width: content.width - 32
            height: window.viewModel.editorHeight
            clip: true
            contentWidth: width
            contentHeight: draftText.height + 1
            contentY: Math.max(0, contentHeight - height)
            Text {
                id: draftText
                width: draftView.width
                text: window.viewModel.draftRichText
                textFormat: Text.StyledText
                wrapMode: Text.Wrap
                font.pixelSize: Math.round(window.viewModel.fontSize)
                onImplicitHeightChanged: if (draftView.visible) window.viewModel.reportDraftHeight(implicitHeight)
            }
            onVisibleChanged: if (visible) window.viewModel.reportDraftHeight(draftText.implicitHeight)
        }

        Item {
            id: placeholderRow
            visible: window.viewModel.body === "placeholder" && window.viewModel.placeholderProcessing
            x: 12
            y: window.titleHeight
            width: content.width - 24
            height: 36
            Spinner { id: rowSpinner; size: 12; color: Qt.rgba(1, 1, 1, 0.8); anchors.verticalCenter: parent.verticalCenter }
            Text {
                x: rowSpinner.width + 6
                anchors.verticalCenter: parent.verticalCenter
                text: window.viewModel.placeholderText
                color: Qt.rgba(1, 1, 1, 0.8)
                font.pixelSize: 10
            }
        }

        Flickable {
            id: fieldView
            visible: window.viewModel.body === "editor" || window.viewModel.errorShowsEditor
            x: 16
            y: window.viewModel.body === "error" ? errorText.y + errorText.height + 6 : window.titleHeight + 10
            width: content.width - 32
            height: window.viewModel.editorHeight
            clip: true
            contentWidth: width
            contentHeight: field.height
            // Scrolls the text field's cursor into view.
            function showCursor() {
                const r = field.cursorRectangle
                if (fieldView.contentY >= r.y) fieldView.contentY = r.y
                else if (fieldView.contentY + fieldView.height <= r.y + r.height) fieldView.contentY = r.y + r.height - fieldView.height
            }
            TextEdit {
                id: field
                objectName: "editorField"
                width: fieldView.width
                height: Math.max(contentHeight + 12, fieldView.height)
                topPadding: 6
                bottomPadding: 6
                leftPadding: 0
                rightPadding: 0
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                selectByMouse: true
                persistentSelection: true
                color: Qt.rgba(1, 1, 1, 0.92)
                selectionColor: Qt.rgba(0.04, 0.52, 1.0, 0.6)
                font.pixelSize: Math.round(window.viewModel.fontSize)
                Component.onCompleted: field.text = window.overlayState.text
                // The text follows the state's; a redraw during a composition leaves it alone.
                Connections {
                    target: window.overlayState
                    function onChanged() {
                        if (field.text !== window.overlayState.text && field.preeditText === "") field.text = window.overlayState.text
                    }
                }
                onTextChanged: {
                    if (window.overlayState.text !== text) window.overlayState.text = text
                    window.viewModel.reportEditorHeight(contentHeight + 12)
                }
                onContentHeightChanged: window.viewModel.reportEditorHeight(contentHeight + 12)
                onCursorRectangleChanged: fieldView.showCursor()
                Keys.onPressed: function (event) {
                    var action = window.viewModel.keyAction(event.key, event.modifiers, field.preeditText.length > 0)
                    if (action === 1) { window.viewModel.submit(); event.accepted = true }
                    else if (action === 2) { window.viewModel.escape(); event.accepted = true }
                    else if (action === 3) { field.cursorPosition = field.positionAt(0, field.cursorRectangle.y + 1); event.accepted = true }
                    else if (action === 4) { field.cursorPosition = field.positionAt(field.width, field.cursorRectangle.y + 1); event.accepted = true }
                    else if (action === 5) { Qt.inputMethod.commit(); event.accepted = true }
                    else if (action === 6) {
                        if (field.selectedText.length > 0) field.remove(field.selectionStart, field.selectionEnd)
                        field.insert(field.cursorPosition, "\n")
                        event.accepted = true
                    }
                }
            }
        }
    }
}
