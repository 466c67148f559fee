/*
 * Gives text inputs and text areas an accessible interface that reads and changes the live item
 * through its properties and invokable methods, keeping no copy of the text or cursor. Whether the
 * item exposes a text document decides the path: with one, text and boundaries come from the
 * document; without one, from the `text` property and Qt's default boundary search. Callers test
 * an item with isPlainTextField before they wrap it with textFieldAccessible.
 */
#include "ui/kit/text_field_accessible.h"

#include <QAccessibleTextInterface>
#include <QQuickTextDocument>
#include <QRectF>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace kh {
namespace {

class TextFieldAccessible : public KitControlAccessible, public QAccessibleTextInterface {
public:
    using KitControlAccessible::KitControlAccessible;

    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QString text(QAccessible::Text t) const override {
        // Value is the field's content; the name and description still come from the attached
        // properties the base reads.
        if (t == QAccessible::Value) return all();
        return KitControlAccessible::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State st = KitControlAccessible::state();
        const bool readOnly = object()->property("readOnly").toBool();
        st.editable = !readOnly;
        st.readOnly = readOnly;
        st.selectableText = true;
        st.multiLine = multiLine();
        return st;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast must be made here: the text interface is a second base at its own address,
        // which a caller could not find from the void pointer alone.
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return KitControlAccessible::interface_cast(type);
    }

    // The text interface, read from the item.
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        // There is at most one selection, so an index other than 0 reports the empty range 0 to 0.
        if (index != 0) return;
        *start = object()->property("selectionStart").toInt();
        *end = object()->property("selectionEnd").toInt();
    }
    int selectionCount() const override {
        // Equal ends mean a bare cursor, which counts as no selection.
        return object()->property("selectionStart").toInt() != object()->property("selectionEnd").toInt() ? 1
                                                                                                          : 0;
    }
    // With a single selection to hold, adding one replaces the current one.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { QMetaObject::invokeMethod(object(), "deselect"); }
    void setSelection(int, int start, int end) override {
        QMetaObject::invokeMethod(object(), "select", Q_ARG(int, start), Q_ARG(int, end));
    }
    int cursorPosition() const override { return object()->property("cursorPosition").toInt(); }
    void setCursorPosition(int position) override { object()->setProperty("cursorPosition", position); }
    // `end` is exclusive: 2 to 5 gives the three characters at 2, 3 and 4.
    QString text(int start, int end) const override { return all().mid(start, end - start); }
    int characterCount() const override { return int(all().size()); }
    QRect characterRect(int offset) const override {
        QRectF local;
        if (!QMetaObject::invokeMethod(object(), "positionToRectangle", Q_RETURN_ARG(QRectF, local),
                                       Q_ARG(int, offset)))
            return {};
        // The rectangle is in the item's coordinates; its corner is mapped to the screen and its
        // size is kept.
        return QRectF(item()->mapToGlobal(local.topLeft()), local.size()).toRect();
    }
    int offsetAtPoint(const QPoint& point) const override {
        // Only a TextEdit answers a position from C++; a TextInput's positionAt is QML's alone.
        if (!object()->inherits("QQuickTextEdit")) return -1;
        // The point arrives in screen coordinates, while positionAt expects the item's own.
        const QPointF local = item()->mapFromGlobal(QPointF(point));
        int offset = -1;
        if (!QMetaObject::invokeMethod(object(), "positionAt", Q_RETURN_ARG(int, offset),
                                       Q_ARG(qreal, local.x()), Q_ARG(qreal, local.y())))
            return -1;
        return offset;
    }
    void scrollToSubstring(int, int) override {}
    // One run of the default attributes over the whole text.
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }
    // A text area's lines are the lines it shows (its document's layout); a field's one line.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                         int* end) const override {
        if (QTextDocument* doc = document()) {
            QTextCursor cursor(doc);
            // QTextCursor refuses a position outside the document and would stay at 0, so the
            // offset is clamped first. The end position itself is allowed.
            cursor.setPosition(std::clamp(offset, 0, characterCount()));
            const QPair<int, int> bounds = QAccessible::qAccessibleTextBoundaryHelper(cursor, type);
            *start = bounds.first;
            *end = bounds.second;
            return text(bounds.first, bounds.second);
        }
        // Without a document, Qt's default finds the boundaries from text() and characterCount()
        // above.
        return QAccessibleTextInterface::textAtOffset(offset, type, start, end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                             int* end) const override {
        if (QTextDocument* doc = document()) {
            QTextCursor cursor(doc);
            cursor.setPosition(std::clamp(offset, 0, characterCount()));
            // Finds the unit around the offset, then the unit that holds the character just before
            // it. By character in "hello", offset 3 gives 3 to 4, the cursor moves to 2, and the
            // answer is 2 to 3.
            QPair<int, int> bounds = QAccessible::qAccessibleTextBoundaryHelper(cursor, type);
            // A unit that starts the text has nothing before it; stepping back would give position
            // -1.
            if (bounds.first <= 0) {
                *start = *end = 0;
                return {};
            }
            cursor.setPosition(bounds.first - 1);
            bounds = QAccessible::qAccessibleTextBoundaryHelper(cursor, type);
            *start = bounds.first;
            *end = bounds.second;
            return text(bounds.first, bounds.second);
        }
        return QAccessibleTextInterface::textBeforeOffset(offset, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                            int* end) const override {
        if (QTextDocument* doc = document()) {
            QTextCursor cursor(doc);
            cursor.setPosition(std::clamp(offset, 0, characterCount()));
            // The mirror of textBeforeOffset: a unit's end is exclusive, so it is also where the
            // next one is looked up. By character in "hello", offset 3 ends at 4 and the answer is
            // 4 to 5.
            QPair<int, int> bounds = QAccessible::qAccessibleTextBoundaryHelper(cursor, type);
            // A unit that reaches the end has no successor, so the range is empty and lies at the
            // end.
            if (bounds.second >= characterCount()) {
                *start = *end = characterCount();
                return {};
            }
            cursor.setPosition(bounds.second);
            bounds = QAccessible::qAccessibleTextBoundaryHelper(cursor, type);
            *start = bounds.first;
            *end = bounds.second;
            return text(bounds.first, bounds.second);
        }
        return QAccessibleTextInterface::textAfterOffset(offset, type, start, end);
    }

private:
    bool multiLine() const { return object()->inherits("QQuickTextEdit"); }
    // The text without formatting (a TextEdit's `text` may be rich text).
    QString all() const {
        // Plain text has one character for each document position, so offsets into this string and
        // QTextCursor positions agree.
        if (QTextDocument* doc = document()) return doc->toPlainText();
        return object()->property("text").toString();
    }
    QTextDocument* document() const {
        // An item without a `textDocument` property yields an invalid variant and so a null
        // handle, which sends callers down their path without a document.
        auto* handle = object()->property("textDocument").value<QQuickTextDocument*>();
        return handle ? handle->textDocument() : nullptr;
    }
};

}  // namespace

bool isPlainTextField(QObject* object) {
    if (!object->inherits("QQuickTextInput") && !object->inherits("QQuickTextEdit")) return false;
    // An item with no attached role gives an invalid variant, which converts to 0, the value of
    // NoRole, and so is accepted. Any other explicit role excludes the item.
    const int role = attachedAccessible(object, "role").toInt();
    return role == QAccessible::EditableText || role == QAccessible::NoRole;
}

// Each call allocates a new interface, and nothing here keeps or deletes it.
QAccessibleInterface* textFieldAccessible(QQuickItem* item) {
    return new TextFieldAccessible(item);
}

}  // namespace kh
