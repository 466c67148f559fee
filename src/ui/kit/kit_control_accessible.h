#pragma once
// The base of the kit's own accessible interfaces (accessibility.h): a control as assistive
// technologies see it, instead of Qt Quick's interface.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

namespace kh {

// What the item's Accessible attached properties say of `property`: the first value that is set
// (not empty, not false, not "no role"). A control built on another QML type can carry more than
// one attached object (one per type whose QML sets `Accessible.*`), each holding what its own
// QML set.
inline QVariant attachedAccessible(QObject* item, const char* property) {
    QVariant found;
    for (QObject* child : item->children()) {
        if (!child->inherits("QQuickAccessibleAttached")) continue;
        const QVariant value = child->property(property);
        if (!value.isValid()) continue;
        if (!found.isValid()) found = value;
        const bool set = value.typeId() == QMetaType::QString ? !value.toString().isEmpty()
                         : value.typeId() == QMetaType::Bool  ? value.toBool()
                                                              : value.toInt() != 0;
        if (set) return value;
    }
    return found;
}

// A kit control as assistive technologies see it, instead of Qt Quick's interface: its window,
// its place (the nearest ancestor that lists it: Qt Quick leaves the items without accessible
// content out of the tree and hands their children up, and a screen reader drops an object whose
// parent does not list it as a "zombie"), no children, the name and description its QML gives,
// and the states of a focusable control.
class KitControlAccessible : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit KitControlAccessible(QQuickItem* item) : QAccessibleObject(item) {}

    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }

    QWindow* window() const override { return item()->window(); }
    QAccessibleInterface* parent() const override {
        QQuickWindow* window = item()->window();
        QQuickItem* content = window ? window->contentItem() : nullptr;
        for (QQuickItem* up = item()->parentItem(); up; up = up->parentItem()) {
            QAccessibleInterface* candidate = up == content ? QAccessible::queryAccessibleInterface(window)
                                                            : QAccessible::queryAccessibleInterface(up);
            if (candidate && candidate->indexOfChild(this) >= 0) return candidate;
            if (up == content) return candidate;
        }
        return nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return attachedAccessible(object(), "name").toString();
            case QAccessible::Description:
                return attachedAccessible(object(), "description").toString();
            default:
                return {};
        }
    }
    QAccessible::State state() const override {
        QAccessible::State st;
        QQuickItem* it = item();
        st.focusable = it->isEnabled();
        st.focused = it->hasActiveFocus();
        st.disabled = !it->isEnabled();
        if (!it->window() || !it->window()->isVisible() || !it->isVisible() || qFuzzyIsNull(it->opacity()))
            st.invisible = true;
        return st;
    }
    QRect rect() const override {
        QQuickItem* it = item();
        if (!it->window() || !it->isVisible()) return {};
        const QPointF topLeft = it->mapToGlobal(QPointF(0, 0));
        return QRect(topLeft.toPoint(), QSize(int(it->width()), int(it->height())));
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override { return {setFocusAction()}; }
    void doAction(const QString& name) override {
        if (name == setFocusAction()) item()->forceActiveFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

}  // namespace kh
