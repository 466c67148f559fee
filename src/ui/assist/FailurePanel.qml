import QtQuick
import Kh.Kit
import Kh.Assist

// The input assistant's failure panel: the message, white and centred on at most two lines, on a
// dark rounded strip. Its size, colours and font come from `viewModel` (FailurePanelModel).
Item {
    id: panel
    required property FailurePanelModel viewModel

    implicitWidth: panel.viewModel.panelWidth
    implicitHeight: panel.viewModel.panelHeight
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: panel.viewModel.radius
        color: panel.viewModel.fill
        border.width: 1
        border.color: panel.viewModel.stroke
    }

    PlainLabel {
        objectName: "message"
        x: panel.viewModel.labelX
        y: panel.viewModel.labelY
        width: panel.viewModel.labelWidth
        height: panel.viewModel.labelHeight
        text: panel.viewModel.message
        color: panel.viewModel.textColor
        font: panel.viewModel.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        maximumLineCount: panel.viewModel.maximumLineCount
        elide: Text.ElideRight
    }
}
