import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Kh.Kit
import Kh.Usage

// The local usage card: today's agents as a ring and rows, the spend rows and the 30-day trend.
Panel {
    id: root
    required property LocalUsageCardModel card
    radius: 13
    inset: 13
    fill: Theme.alpha(Theme.primary, 0.06)
    implicitHeight: body.implicitHeight + 2 * inset

    ColumnLayout {
        id: body
        width: parent.width
        spacing: Theme.spacingRegular

        RowLayout {
            Layout.fillWidth: true
            PlainLabel {
                text: root.card.title
                font.pixelSize: 15
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            PlainLabel {
                objectName: "headerCost"
                visible: root.card.headerKind === "cost"
                text: root.card.headerText
                font.pixelSize: 15
                font.weight: Font.Bold
                font.family: "monospace"
                Accessible.role: Accessible.StaticText
                Accessible.name: root.card.headerAccessibleText
                Accessible.description: root.card.headerHelp
                HoverHandler { id: costHover }
                Basic.ToolTip.visible: costHover.hovered
                Basic.ToolTip.text: root.card.headerHelp
                Basic.ToolTip.delay: 600
            }
            PlainLabel {
                objectName: "headerUnpriced"
                visible: root.card.headerKind === "unpriced"
                text: root.card.headerText
                color: Theme.orange
                font.pixelSize: Theme.caption
                font.weight: Font.DemiBold
                Accessible.role: Accessible.StaticText
                Accessible.name: root.card.headerAccessibleText
            }
        }

        RowLayout {
            visible: root.card.contentKind === "usage"
            Layout.fillWidth: true
            spacing: 14
            Item {
                objectName: "ringChart"
                Layout.preferredWidth: 78
                Layout.preferredHeight: 78
                // The ring and its centre said as one: the total, then each agent's share.
                Accessible.role: Accessible.Chart
                Accessible.name: root.card.ringAccessibleText
                Accessible.description: root.card.ringAccessibleDescription
                UsageRingItem {
                    objectName: "ring"
                    anchors.fill: parent
                    arcs: root.card.arcs
                    trackColor: Theme.alpha(Theme.primary, 0.08)
                }
                PlainLabel {
                    objectName: "ringTotal"
                    anchors.centerIn: parent
                    width: 40
                    horizontalAlignment: Text.AlignHCenter
                    text: root.card.centerText
                    font.pixelSize: Theme.caption2
                    font.weight: Font.DemiBold
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 7
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onPositionChanged: mouse => root.card.hoverRing(mouse.x, mouse.y, width, height)
                    onExited: root.card.leaveRing()
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Repeater {
                    model: root.card.rows
                    onItemAdded: function (index, item) {
                        item.hoverIn.connect(id => root.card.hoverRow(id))
                        item.hoverOut.connect(() => root.card.leaveRow())
                    }
                    Rectangle {
                        id: agentRow
                        required property var modelData
                        signal hoverIn(string agentId)
                        signal hoverOut()
                        Layout.fillWidth: true
                        Layout.preferredHeight: 24
                        radius: Theme.radiusMedium
                        color: modelData.highlighted ? Theme.alpha(Theme.primary, 0.07) : "transparent"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.accessibleText
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 6
                            anchors.rightMargin: 6
                            spacing: 7
                            Dot { size: 7; color: agentRow.modelData.color }
                            PlainLabel {
                                objectName: "agentName"
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                text: agentRow.modelData.name
                                font.pixelSize: Theme.caption
                                font.weight: Font.Medium
                                elide: Text.ElideRight
                            }
                            PlainLabel {
                                text: agentRow.modelData.tokensText
                                color: Theme.secondary
                                font.pixelSize: Theme.caption2
                            }
                            PlainLabel {
                                objectName: "share"
                                Layout.minimumWidth: 38
                                Layout.preferredWidth: 38
                                horizontalAlignment: Text.AlignRight
                                text: agentRow.modelData.shareText
                                color: agentRow.modelData.shareColor
                                font.pixelSize: Theme.caption
                                font.weight: Font.DemiBold
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            hoverEnabled: true
                            onEntered: agentRow.hoverIn(agentRow.modelData.agentId)
                            onExited: agentRow.hoverOut()
                        }
                    }
                }
            }
        }
        RowLayout {
            visible: root.card.contentKind === "loading"
            spacing: Theme.spacingMedium
            Spinner { size: 12 }
            PlainLabel {
                text: root.card.contentText
                color: Theme.secondary
                font.pixelSize: Theme.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        WrappedText {
            labelObjectName: "contentText"
            visible: root.card.contentKind === "empty" || root.card.contentKind === "failed"
            text: root.card.contentText
            color: Theme.secondary
            pixelSize: Theme.caption
            symbol: root.card.contentSymbol
        }

        Divider { visible: root.card.hasSnapshot; strength: 0.5 }
        ColumnLayout {
            visible: root.card.hasSnapshot
            Layout.fillWidth: true
            spacing: 5
            Repeater {
                model: root.card.spendRows
                RowLayout {
                    id: spend
                    required property var modelData
                    Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.accessibleText
                    PlainLabel {
                        text: spend.modelData.label
                        color: Theme.secondary
                        font.pixelSize: Theme.caption
                        font.weight: Font.Medium
                    }
                    Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                    PlainLabel { objectName: "spendValue"; text: spend.modelData.valueText; font.pixelSize: Theme.caption }
                }
            }
        }
        RowLayout {
            visible: root.card.hasSnapshot
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            Item {
                // the title sits on the bars' bottom line
                Layout.preferredWidth: trendTitle.implicitWidth
                Layout.preferredHeight: 24
                PlainLabel {
                    id: trendTitle
                    anchors.bottom: parent.bottom
                    text: root.card.trendTitle
                    color: Theme.secondary
                    font.pixelSize: Theme.caption
                }
            }
            Item { Layout.fillWidth: true }
            MiniBars {
                objectName: "trendChart"
                Layout.preferredWidth: 170
                Layout.maximumWidth: 170
                Layout.preferredHeight: 24
                card: root.card
            }
        }
        WrappedText {
            labelObjectName: "unpriced"
            visible: text.length > 0
            text: root.card.unpricedText
            color: Theme.orange
            pixelSize: Theme.caption2
            symbol: "exclamationmark.triangle.fill"
            symbolTint: Theme.orange
        }
        WrappedText {
            labelObjectName: "footnote"
            text: root.card.footnote
            color: Theme.tertiary
            pixelSize: Theme.caption2
        }
    }
}
