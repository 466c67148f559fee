import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kh.Kit
import Kh.SettingsPages

// The cloud recognition section: the two keys (the App Key in clear, the Access Key in the kit's
// password field), the check row, the privacy
// note and the two options. Every rule is in CloudSectionModel.
SettingsSection {
    id: section
    required property CloudSectionModel model

    symbol: "cloud"
    title: model.title
    contentSpacing: 10

    ColumnLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingXSmall
        PlainLabel {
            text: "App Key"
            font.pixelSize: Theme.subheadline
        }
        TextField {
            id: appKeyField
            objectName: "appKeyField"
            Layout.fillWidth: true
            implicitHeight: 26
            leftPadding: 8
            rightPadding: 8
            topPadding: 4
            bottomPadding: 4
            text: section.model.appKey
            placeholderText: section.model.appKeyPlaceholder
            placeholderTextColor: Theme.tertiary
            color: Theme.primary
            font.pixelSize: Theme.body
            Accessible.name: "App Key"
            background: FieldFrame {
                focused: appKeyField.activeFocus
            }
            onTextEdited: section.model.setAppKey(text)
            // Stored once left (Tab, Return or a click elsewhere), never per keystroke.
            onEditingFinished: section.model.keyFieldLeft()
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingXSmall
        PlainLabel {
            text: "Access Key"
            font.pixelSize: Theme.subheadline
        }
        PasswordField {
            objectName: "accessKeyField"
            Layout.fillWidth: true
            label: "Access Key"
            text: section.model.accessKey
            placeholderText: section.model.accessKeyPlaceholder
            onTextEdited: section.model.setAccessKey(text)
            onEditingFinished: section.model.keyFieldLeft()
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.minimumHeight: 30
        spacing: Theme.spacingLarge
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            TopSlot {
                Dot {
                    y: 4
                    size: 8
                    color: section.model.dotColor
                }
            }
            // Announced: the check's result, a key the keyring did not store.
            StatusText {
                objectName: "checkStatus"
                Layout.fillWidth: true
                text: section.model.statusText
                font.pixelSize: Theme.caption
                color: section.model.textColor
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        TopSlot {
            PushButton {
                objectName: "checkButton"
                text: section.model.checkButton
                enabled: section.model.checkEnabled
                onClicked: section.model.check()
            }
        }
    }
    InfoLabel {
        objectName: "privacyNote"
        Layout.fillWidth: true
        text: section.model.privacyNote
        font.pixelSize: Theme.caption
        color: Theme.tertiary
        wrapMode: Text.Wrap
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: 2
        Layout.bottomMargin: 2
        implicitHeight: 1
        color: Theme.separator
    }
    SettingsSwitchRow {
        title: section.model.ddcTitle
        detail: section.model.ddcDetail
        isOn: section.model.ddcOn
        onToggled: function (isOn) { section.model.setDdcOn(isOn) }
        ToolTip.text: section.model.ddcTooltip
    }
    SettingsSwitchRow {
        title: section.model.itnTitle
        detail: section.model.itnDetail
        isOn: section.model.itnOn
        onToggled: function (isOn) { section.model.setItnOn(isOn) }
    }
}
