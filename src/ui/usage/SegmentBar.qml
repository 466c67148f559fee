import QtQuick
import Kh.Kit

// A gauge of equal cells, 7 high and 3 apart; the first `filled` cells in `accent`. Its user
// names it for a screen reader.
Row {
    id: bar
    property int segments: 14
    property int filled: 0
    property color accent: Theme.accent
    readonly property var cells: {
        const width = segments > 0 ? (bar.width - (segments - 1) * spacing) / segments : 0
        const list = []
        for (let i = 0; i < segments; ++i)
            list.push({ width: width, color: i < filled ? accent : Theme.alpha(Theme.primary, 0.07) })
        return list
    }

    spacing: 3

    Repeater {
        model: bar.cells
        Rectangle {
            required property var modelData
            width: modelData.width
            height: 7
            radius: 2
            color: modelData.color
        }
    }
}
