import QtQuick
import QtQuick.Controls.Basic as Basic
import Kh.Kit

// A chromeless button showing a symbol centred in an 18 × 22 frame, with a tooltip. Tab gives it
// the keyboard focus (a ring in the accent colour shows it) and Space or Return presses it. Screen
// readers read it as a button named `accessibleName` (what it does and, for one item of many, which
// item, in the interface language), else its `help`: one of the two is never empty.
Basic.AbstractButton {
    id: button
    property string symbol
    property color tint: Theme.secondary
    property real symbolSize: 15
    property string help
    property string accessibleName
    // Marks the button for the kit's accessible interface (accessibility.h); never turn it off.
    readonly property bool khButton: true

    implicitWidth: 18
    implicitHeight: 22
    hoverEnabled: true
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName.length > 0 ? accessibleName : help
    Accessible.description: accessibleName.length > 0 ? help : ""
    contentItem: Item {
        Symbol {
            anchors.centerIn: parent
            name: button.symbol
            tint: button.tint
            size: button.symbolSize
        }
    }
    background: Item {
        FocusRing {
            shown: button.visualFocus
            radius: Theme.radiusSmall
        }
    }
    Basic.ToolTip.visible: hovered && help.length > 0
    Basic.ToolTip.text: help
    Basic.ToolTip.delay: 600
}
