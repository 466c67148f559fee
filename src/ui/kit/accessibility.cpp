#include "ui/kit/accessibility.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QAccessibleTextInterface>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

namespace kh {
namespace {

constexpr const char* kSecretMark = "khSecretField";
constexpr const char* kChoiceMark = "khChoiceBox";

// The Accessible attached object of `item` (a child object of the item), if QML made one.
QObject* attachedAccessible(QObject* item) {
    for (QObject* child : item->children())
        if (child->inherits("QQuickAccessibleAttached")) return child;
    return nullptr;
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
        QObject* attached = attachedAccessible(object());
        switch (t) {
            case QAccessible::Name:
                return attached ? attached->property("name").toString() : QString();
            case QAccessible::Description:
                return attached ? attached->property("description").toString() : QString();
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

// A password field: a password text with its name and nothing of its text (no text interface at
// all, so that neither its text nor its length nor its changes leave the process).
class SecretFieldAccessible : public KitControlAccessible {
public:
    using KitControlAccessible::KitControlAccessible;

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            // Qt Quick empties the attached name of a masked field: the field's own label first.
            for (const char* source : {"label", "placeholderText"}) {
                const QString name = object()->property(source).toString();
                if (!name.isEmpty()) return name;
            }
        }
        if (t == QAccessible::Name || t == QAccessible::Description) return KitControlAccessible::text(t);
        return {};  // the Value is the secret
    }
    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QAccessible::State state() const override {
        QAccessible::State st = KitControlAccessible::state();
        st.passwordEdit = true;
        st.editable = !object()->property("readOnly").toBool();
        st.readOnly = !st.editable;
        return st;
    }
};

// A choice box (the kit's ChoiceBox): a combo box whose read-only text is the chosen entry, so
// that a screen reader reads the value with the name (Orca reads a combo box without children by
// its text). Its list is a popup of its own, on the tree where Qt Quick puts it.
class ChoiceBoxAccessible : public KitControlAccessible, public QAccessibleTextInterface {
public:
    using KitControlAccessible::KitControlAccessible;

    QAccessible::Role role() const override { return QAccessible::ComboBox; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return shown();
        return KitControlAccessible::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State st = KitControlAccessible::state();
        st.expandable = true;
        QObject* popup = object()->property("popup").value<QObject*>();
        const bool open = popup && popup->property("visible").toBool();
        st.expanded = open;
        st.collapsed = !open;
        st.hasPopup = true;
        return st;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return KitControlAccessible::interface_cast(type);
    }
    QStringList actionNames() const override { return {showMenuAction(), setFocusAction()}; }
    void doAction(const QString& name) override {
        if (name == showMenuAction() || name == pressAction()) {
            QMetaObject::invokeMethod(object()->property("popup").value<QObject*>(), "open");
            return;
        }
        KitControlAccessible::doAction(name);
    }

    // The text interface: the chosen entry, read only.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return shown().mid(start, end - start); }
    int characterCount() const override { return int(shown().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    QString shown() const { return object()->property("displayText").toString(); }
};

QAccessibleInterface* kitControlFactory(const QString&, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) return nullptr;
    if (object->property(kSecretMark).toBool()) return new SecretFieldAccessible(item);
    if (object->property(kChoiceMark).toBool()) return new ChoiceBoxAccessible(item);
    return nullptr;
}

}  // namespace

void installAccessibleKit() {
    // Factories are asked last-installed first: move ours behind Qt Quick's.
    QAccessible::removeFactory(kitControlFactory);
    QAccessible::installFactory(kitControlFactory);
}

void announceAccessibly(QQuickItem* item) {
    if (!item || !QAccessible::isActive()) return;
    QAccessibleEvent shown(item, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void focusMovedAccessibly(QQuickItem* item) {
    if (!item || !QAccessible::isActive()) return;
    QAccessibleEvent focus(item, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

void AccessibleAnnouncer::announce(QQuickItem* item) const {
    announceAccessibly(item);
}

void AccessibleAnnouncer::focusMoved(QQuickItem* item) const {
    focusMovedAccessibly(item);
}

}  // namespace kh
