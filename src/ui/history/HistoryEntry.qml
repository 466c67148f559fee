import QtQuick
import Kh.Kit
import Kh.History

// One entry of the history list: a day panel's header or one of its record rows, on its slice of
// the panel (one rounded rectangle reaching past the slice's edges where the panel goes on).
Item {
    id: entry
    required property HistoryTabModel tab
    required property string kind
    required property bool firstInPanel
    required property bool lastInPanel
    required property string label
    required property string countText
    required property string chevron
    required property string groupHelp
    required property string recordId
    required property color dotColor
    required property string mainText
    required property color mainTextColor
    required property int maxLines
    required property string timeText
    required property string sourceSymbol
    required property string sourceName
    required property string methodText
    required property string phaseText
    required property string action
    required property string copySymbol
    required property color copyColor
    required property string copyHelp
    required property string copyOutcome
    required property string retryHelp
    required property string copyName
    required property string retryName
    readonly property bool isHeader: kind === "header"
    readonly property real contentHeight: isHeader ? dayHeader.implicitHeight : recordRow.implicitHeight
    readonly property real topPad: isHeader ? 12 : 0
    readonly property real bottomPad: lastInPanel ? 12 : (isHeader ? 8 : 6)

    width: ListView.view ? ListView.view.width : 0
    height: topPad + contentHeight + bottomPad + (lastInPanel ? 12 : 0)

    Item {
        objectName: "card:day"
        x: 8
        width: parent.width - 16
        height: entry.topPad + entry.contentHeight + entry.bottomPad
        clip: true
        Rectangle {
            y: entry.firstInPanel ? 0 : -20
            width: parent.width
            height: parent.height + (entry.firstInPanel ? 0 : 20) + (entry.lastInPanel ? 0 : 20)
            radius: Theme.radius
            color: Theme.alpha(Theme.primary, 0.06)
            border.width: 1
            border.color: Theme.panelStroke
        }
        HistoryDayHeader {
            id: dayHeader
            visible: entry.isHeader
            x: 12
            y: entry.topPad
            width: parent.width - 24
            label: entry.label
            countText: entry.countText
            chevron: entry.chevron
            help: entry.groupHelp
            onClicked: entry.tab.toggleGroup(entry.label)
        }
        HistoryRow {
            id: recordRow
            objectName: "record:" + entry.recordId
            visible: !entry.isHeader
            x: 12
            y: entry.topPad
            width: parent.width - 24
            recordId: entry.recordId
            dotColor: entry.dotColor
            mainText: entry.mainText
            mainTextColor: entry.mainTextColor
            maxLines: entry.maxLines
            timeText: entry.timeText
            sourceSymbol: entry.sourceSymbol
            sourceName: entry.sourceName
            methodText: entry.methodText
            phaseText: entry.phaseText
            action: entry.action
            copySymbol: entry.copySymbol
            copyColor: entry.copyColor
            copyHelp: entry.copyHelp
            copyOutcome: entry.copyOutcome
            retryHelp: entry.retryHelp
            copyName: entry.copyName
            retryName: entry.retryName
            onCopyClicked: entry.tab.copy(entry.recordId)
            onRetryClicked: entry.tab.retry(entry.recordId)
            onCopyHover: hovered => entry.tab.setCopyHovered(entry.recordId, hovered)
        }
    }
}
