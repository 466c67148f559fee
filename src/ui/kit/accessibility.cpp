#include "ui/kit/accessibility.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

namespace kh {
namespace {

constexpr const char* kSecretMark = "khSecretField";

// The Accessible attached object of `item` (a child object of the item), if QML made one.
QObject* attachedAccessible(QObject* item) {
    for (QObject* child : item->children())
        if (child->inherits("QQuickAccessibleAttached")) return child;
    return nullptr;
}

// A password field as assistive technologies see it: a password text with the name and the
// description its QML gives and the states of a focusable field; no text interface at all, so that
// neither its text nor its length nor its changes leave the process.
class SecretFieldAccessible : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit SecretFieldAccessible(QQuickItem* item) : QAccessibleObject(item) {}

    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }

    QWindow* window() const override { return item()->window(); }
    // The nearest ancestor that lists the field among its children (Qt Quick leaves the items
    // without accessible content out of the tree and hands their children up), so that the
    // field's parent and its index there agree: a screen reader drops an object whose parent does
    // not list it.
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
        QObject* attached = attachedAccessible(object());
        switch (t) {
            case QAccessible::Name: {
                // Qt Quick empties the attached name of a masked field: the field's own label first.
                for (const char* source : {"label", "placeholderText"}) {
                    const QString name = object()->property(source).toString();
                    if (!name.isEmpty()) return name;
                }
                return attached ? attached->property("name").toString() : QString();
            }
            case QAccessible::Description:
                return attached ? attached->property("description").toString() : QString();
            default:
                return {};  // the Value is the secret
        }
    }
    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QAccessible::State state() const override {
        QAccessible::State st;
        QQuickItem* it = item();
        st.passwordEdit = true;
        st.editable = !object()->property("readOnly").toBool();
        st.readOnly = !st.editable;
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
        return nullptr;  // never the text interfaces
    }

    QStringList actionNames() const override { return {setFocusAction()}; }
    void doAction(const QString& name) override {
        if (name == setFocusAction()) item()->forceActiveFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* secretFieldFactory(const QString&, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item || !object->property(kSecretMark).toBool()) return nullptr;
    return new SecretFieldAccessible(item);
}

}  // namespace

void installAccessibleKit() {
    // Factories are asked last-installed first: move ours behind Qt Quick's.
    QAccessible::removeFactory(secretFieldFactory);
    QAccessible::installFactory(secretFieldFactory);
}

void announceAccessibly(QQuickItem* item) {
    if (!item || !QAccessible::isActive()) return;
    QAccessibleEvent shown(item, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void AccessibleAnnouncer::announce(QQuickItem* item) const {
    announceAccessibly(item);
}

}  // namespace kh
