import QtQuick
import QtQuick.Layouts
import Kh.Kit

// The four settings blocks side by side with long and short texts, for the render test.
Rectangle {
    id: demo
    color: Theme.window
    property string mode: "compact"
    property bool first: true
    property bool second: false

    ColumnLayout {
        x: 8
        y: 14
        width: Math.min(500, demo.width - 16)
        spacing: 16
        SettingsSection {
            symbol: "gearshape"
            title: "通用 General"
            contentSpacing: 12
            SettingsSwitchRow {
                objectName: "firstRow"
                title: "开机自动启动"
                detail: "登录时自动打开 KestreliaHost，并在菜单栏中待命。"
                isOn: demo.first
                onToggled: on => demo.first = on
            }
            SettingsSwitchRow {
                objectName: "secondRow"
                title: "A switch whose detail text is long enough to wrap onto several lines"
                detail: "The detail keeps wrapping onto as many lines as it needs while the switch stays at the top right of the row, never cut off at the bottom and never pushed out of the panel."
                isOn: demo.second
                onToggled: on => demo.second = on
            }
        }
        SettingsSection {
            symbol: "macwindow"
            title: "悬浮窗"
            RowLayout {
                PlainLabel { text: "显示模式"; font.pixelSize: Theme.subheadline }
                Item { Layout.fillWidth: true }
                SettingsSegmentedControl {
                    objectName: "modes"
                    options: [{ value: "compact", label: "紧凑" }, { value: "full", label: "完整" },
                              { value: "hidden", label: "Hidden" }]
                    selection: demo.mode
                    onPicked: value => demo.mode = value
                }
            }
        }
        SettingsPanel {
            PlainLabel { text: "A panel without a header" }
        }
    }
}
