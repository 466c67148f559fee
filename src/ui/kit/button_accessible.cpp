/*
 * Gives assistive technologies the role, states and actions of a kit button, read from the item
 * and its attached Accessible values at each query. The actions go back to the QML object by
 * method name, so a control that renames flip() or clicked no longer answers them.
 */
#include "ui/kit/button_accessible.h"

namespace kh {
namespace {

class ButtonAccessible : public KitControlAccessible {
public:
    using KitControlAccessible::KitControlAccessible;

    QAccessible::Role role() const override {
        const int role = attachedAccessible(object(), "role").toInt();
        // A control that sets no role of its own reads as NoRole and is presented as a plain
        // button.
        return role != QAccessible::NoRole ? QAccessible::Role(role) : QAccessible::Button;
    }
    QAccessible::State state() const override {
        QAccessible::State st = KitControlAccessible::state();
        QQuickItem* it = item();
        // Being enabled is not enough here: a button left out of the Tab order is not reported as
        // focusable.
        st.focusable = it->isEnabled() && it->activeFocusOnTab();
        st.checkable = attachedAccessible(object(), "checkable").toBool();
        st.checked = attachedAccessible(object(), "checked").toBool();
        st.pressed = attachedAccessible(object(), "pressed").toBool();
        st.defaultButton = attachedAccessible(object(), "defaultButton").toBool();
        return st;
    }

    QStringList actionNames() const override {
        if (!item()->isEnabled()) return {};
        QStringList names{pressAction()};
        if (state().checkable) names << toggleAction();
        names << setFocusAction();
        return names;
    }
    void doAction(const QString& name) override {
        // Checked here as well as in actionNames(), since a client can ask for an action without
        // listing them first.
        if (!item()->isEnabled()) return;
        // Both names lead to the same call, so toggling a checkable button without flip() is just
        // a click.
        if (name == pressAction() || name == toggleAction()) {
            // A Toggle is flipped by its owner; any other button does what a click does.
            if (object()->metaObject()->indexOfMethod("flip()") >= 0)
                QMetaObject::invokeMethod(object(), "flip");
            else
                QMetaObject::invokeMethod(object(), "clicked");
            return;
        }
        KitControlAccessible::doAction(name);
    }
};

}  // namespace

QAccessibleInterface* buttonAccessible(QQuickItem* item) {
    return new ButtonAccessible(item);
}

}  // namespace kh
