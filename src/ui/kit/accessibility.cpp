#include "ui/kit/accessibility.h"

#include "ui/kit/button_accessible.h"
#include "ui/kit/kit_control_accessible.h"
#include "ui/kit/text_field_accessible.h"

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
constexpr const char* kButtonMark = "khButton";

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
    if (object->property(kButtonMark).toBool()) return buttonAccessible(item);
    if (isPlainTextField(object)) return textFieldAccessible(item);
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
