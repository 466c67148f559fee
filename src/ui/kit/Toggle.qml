import QtQuick
import QtQuick.Controls.Basic as Basic

// What every control that is on or off is built on (SmallSwitch, SmallCheckBox): it shows `checked`
// and does not flip itself; a click, Space or Return emits `flipped` with the wanted value, and the
// owner writes it back to what `checked` is bound to. It draws nothing of its own (the control
// gives `background` or its children). To screen readers it is a check box with its state
// ("checked" / "not checked"), and each change of `checked` is announced where it has the focus.
// It is a checkable CheckBox underneath because Qt 6.4 gives a Qt Quick button the role its
// class and `checkable` say and ignores `Accessible.role` (a button that is not checkable is a
// push button, whose checked state a screen reader never speaks), and its AT-SPI bridge has no
// toggle-button role; `nextCheckState` keeps the state where it is, so that only the owner
// changes it.
Basic.CheckBox {
    id: control
    signal flipped(bool on)
    function flip() { control.flipped(!control.checked) }

    checkable: true
    tristate: false
    nextCheckState: function () { return control.checkState }
    padding: 0
    spacing: 0
    indicator: null
    onClicked: control.flip()
    Keys.onReturnPressed: control.flip()
    Keys.onEnterPressed: control.flip()
    Accessible.checkable: true
    Accessible.checked: control.checked
    Accessible.onPressAction: control.flip()
    Accessible.onToggleAction: control.flip()
}
