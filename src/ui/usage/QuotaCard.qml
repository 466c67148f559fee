import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Usage

// One provider's usage card. Every text, colour and visibility comes from `card`.
Panel {
    id: root
    required property QuotaCardModel card
    radius: 13
    inset: 13
    fill: Theme.alpha(Theme.primary, 0.06)
    implicitHeight: body.implicitHeight + 2 * inset

    ColumnLayout {
        id: body
        width: parent.width
        spacing: 11

        RowLayout {
            Layout.fillWidth: true
            spacing: 7
            Item {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                Symbol { anchors.centerIn: parent; name: root.card.iconSymbol; tint: root.card.accent; size: 17 }
            }
            PlainLabel {
                objectName: "providerName"
                text: root.card.displayName
                font.pixelSize: 15
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Rectangle {
                id: badge
                visible: root.card.hasBadge
                Layout.maximumWidth: 140
                implicitWidth: badgeText.implicitWidth + 14
                implicitHeight: badgeText.implicitHeight + 4
                Layout.preferredWidth: implicitWidth
                radius: height / 2
                color: root.card.badgeIsPlan ? Theme.orange : Theme.chipFill
                gradient: root.card.badgeIsPlan ? planGradient : null
                Gradient {
                    id: planGradient
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.lighter(Theme.orange, 1.15) }
                    GradientStop { position: 1; color: Theme.orange }
                }
                PlainLabel {
                    id: badgeText
                    objectName: "badge"
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, badge.width - 14)
                    text: root.card.badgeText
                    elide: Text.ElideMiddle
                    color: root.card.badgeIsPlan ? Theme.onAccent : Theme.secondary
                    font.pixelSize: Theme.caption
                    font.weight: Font.Medium
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Accessible.description: root.card.badgeHelp
                }
                HoverHandler { id: badgeHover }
                Basic.ToolTip.visible: badgeHover.hovered
                Basic.ToolTip.text: root.card.badgeHelp
                Basic.ToolTip.delay: 600
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
            PlainLabel {
                objectName: "sessions"
                text: root.card.sessionText
                color: Theme.secondary
                font.pixelSize: Theme.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            IconButton {
                objectName: "chevron"
                visible: root.card.showsChevron
                implicitWidth: 18
                implicitHeight: 20
                symbol: root.card.chevronSymbol
                symbolSize: 11
                help: root.card.chevronHelp
                Accessible.name: root.card.chevronHelp
                onClicked: root.card.toggleExpanded()
            }
        }
        Divider { strength: 0.5 }

        WrappedText {
            labelObjectName: "notice"
            visible: text.length > 0
            text: root.card.noticeText
            color: Theme.secondary
            pixelSize: Theme.caption
        }
        RowLayout {
            visible: root.card.showsLoading
            spacing: Theme.spacingMedium
            Spinner { size: 12 }
            PlainLabel {
                text: root.card.loadingText
                color: Theme.secondary
                font.pixelSize: Theme.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Repeater {
            model: root.card.quotaRows
            ColumnLayout {
                id: quotaRow
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: Theme.spacingMedium
                Divider { visible: quotaRow.index > 0; strength: 0.45 }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingSmall
                    PlainLabel {
                        Layout.fillWidth: true
                        text: quotaRow.modelData.label
                        color: Theme.secondary
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }
                    Symbol {
                        visible: quotaRow.modelData.critical
                        name: "exclamationmark.triangle.fill"
                        tint: Theme.red
                        size: Theme.caption
                    }
                    PlainLabel {
                        objectName: "remaining"
                        text: quotaRow.modelData.remainingText
                        font.pixelSize: 14
                        font.weight: Font.Bold
                    }
                }
                // The bar says the whole row: the window, what is left and when it resets.
                SegmentBar {
                    objectName: "quotaBar"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 7
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: quotaRow.modelData.accessibleText
                    filled: quotaRow.modelData.filled
                    accent: quotaRow.modelData.barColor
                }
                PlainLabel {
                    visible: text.length > 0
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    text: quotaRow.modelData.resetText
                    color: Theme.tertiary
                    font.pixelSize: Theme.caption2
                }
            }
        }

        // A positioner, not a layout: it follows the wrapped texts' heights as they settle.
        Column {
            id: api
            visible: root.card.hasApiUsage
            Layout.fillWidth: true
            spacing: 9
            RowLayout {
                width: api.width
                PlainLabel {
                    text: root.card.apiTitle
                    color: Theme.secondary
                    font.pixelSize: 13
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Item { Layout.fillWidth: true }
                PlainLabel {
                    text: root.card.apiUpdatedText
                    color: Theme.tertiary
                    font.pixelSize: Theme.caption2
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            RowLayout {
                width: api.width
                spacing: Theme.spacingMedium
                Repeater {
                    model: root.card.metrics
                    ColumnLayout {
                        id: metric
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        spacing: 3
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.accessibleText
                        PlainLabel { text: metric.modelData.label; color: Theme.secondary; font.pixelSize: Theme.caption2 }
                        PlainLabel {
                            objectName: "metricValue"
                            Layout.fillWidth: true
                            text: metric.modelData.value
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            font.family: "monospace"
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 10
                            elide: Text.ElideRight
                        }
                    }
                }
            }
            PlainLabel {
                visible: text.length > 0
                width: api.width
                text: root.card.todayCacheText
                color: Theme.secondary
                font.pixelSize: Theme.caption2
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Divider { visible: root.card.periodRows.length > 0; strength: 0.45; width: api.width }
            Repeater {
                model: root.card.periodRows
                onItemAdded: function (index, item) {
                    item.width = Qt.binding(() => api.width)
                }
                ColumnLayout {
                    id: period
                    required property var modelData
                    spacing: 3
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.accessibleText
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacingMedium
                        PlainLabel {
                            text: period.modelData.label
                            color: Theme.secondary
                            font.pixelSize: Theme.caption
                            font.weight: Font.Medium
                        }
                        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                        PlainLabel {
                            objectName: "periodValue"
                            Layout.maximumWidth: implicitWidth
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            text: period.modelData.valueText
                            font.pixelSize: Theme.caption
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 8
                            elide: Text.ElideRight
                        }
                    }
                    PlainLabel {
                        visible: text.length > 0
                        text: period.modelData.cacheText
                        color: Theme.secondary
                        font.pixelSize: Theme.caption2
                    }
                }
            }
            WrappedText {
                width: api.width
                labelObjectName: "unpriced"
                visible: text.length > 0
                text: root.card.unpricedText
                color: Theme.orange
                pixelSize: Theme.caption2
                symbol: "exclamationmark.triangle.fill"
                symbolTint: Theme.orange
            }
            WrappedText {
                width: api.width
                visible: text.length > 0
                text: root.card.costNote
                color: Theme.tertiary
                pixelSize: Theme.caption2
            }
        }

        Divider { visible: root.card.showsSevenDay; strength: 0.45 }
        ColumnLayout {
            visible: root.card.showsSevenDay
            Layout.fillWidth: true
            spacing: 7
            RowLayout {
                Layout.fillWidth: true
                PlainLabel {
                    text: root.card.sevenDayTitle
                    color: Theme.secondary
                    font.pixelSize: Theme.caption
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Item { Layout.fillWidth: true }
                PlainLabel {
                    visible: text.length > 0
                    text: root.card.sevenDayUpdated
                    color: Theme.tertiary
                    font.pixelSize: Theme.caption2
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            SevenDayBars {
                objectName: "sevenDayChart"
                Layout.fillWidth: true
                columns: root.card.dayColumns
                Accessible.role: Accessible.Chart
                Accessible.name: root.card.sevenDayAccessibleText
            }
        }

        Divider { visible: root.card.showsExclusive; strength: 0.45 }
        RowLayout {
            visible: root.card.showsExclusive
            Layout.fillWidth: true
            spacing: Theme.spacingXSmall
            Symbol { name: "target"; tint: Theme.accent; size: Theme.caption }
            PlainLabel {
                text: root.card.exclusiveLabel
                color: Theme.accent
                font.pixelSize: Theme.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            PlainLabel {
                objectName: "exclusiveName"
                Layout.maximumWidth: 200
                Layout.preferredWidth: implicitWidth
                Layout.minimumWidth: 0
                text: root.card.exclusiveName
                font.pixelSize: Theme.caption
                font.weight: Font.Medium
                elide: Text.ElideMiddle
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
