#pragma once
// What the kit adds to what Qt Quick tells assistive technologies.
//
// A password field (the kit's PasswordField, marked by its `khSecretField` property) is shown to
// them as a password text with its name and states and nothing of its text: no text, no length, no
// text-changed event. (Qt Quick reads a text field's `text` out as it is, masked or not.)
// A choice box (the kit's ChoiceBox, marked by `khChoiceBox`) is a combo box whose text is the
// chosen entry, so that its value is read with its name. Both are children of the nearest
// ancestor that lists them, so that their parent and index agree.
//
// `announceAccessibly(item)`: tells them that `item` has just appeared, so that a screen reader
// reads a notification that is already on screen once more (the kit's StatusText: Orca speaks an
// object of the notification role when it becomes showing, wherever the focus is).
//
// `focusMovedAccessibly(item)`: tells them that `item` now has the focus where the keyboard focus
// stays on its owner (an entry of an open list that the arrows reach; Qt Quick sends no focus
// event for it, so a screen reader would say nothing).

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <QQuickItem>

namespace kh {

// QML's side (singleton `Accessibility` of Kh.Kit): `Accessibility.announce(item)`. The C++ class
// has a name of its own: `kh::Accessibility` is the platform port (platform/accessibility.h), and
// two classes of one name break the program wherever the linker keeps the other one's functions.
class AccessibleAnnouncer : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Accessibility)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE void announce(QQuickItem* item) const;
    Q_INVOKABLE void focusMoved(QQuickItem* item) const;
};

// Installs the password fields' and choice boxes' accessible interfaces ahead of Qt Quick's; again after
// every new window (Qt Quick installs its own when it makes its first window). Idempotent.
void installAccessibleKit();

void announceAccessibly(QQuickItem* item);
void focusMovedAccessibly(QQuickItem* item);

}  // namespace kh
