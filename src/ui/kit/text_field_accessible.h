#pragma once
// A text field or text area (Qt Quick's TextInput and TextEdit, with the Controls' TextField and
// TextArea) as assistive technologies see it: an editable text with its name, states and a text
// interface that reports the whole text as one run of attributes.
//
// Qt 6.4's own interface reports every attribute run of such a field as empty (0 to 0 at any
// offset), and Orca 43 reads a line as the runs it holds: it says the field's name and role on
// entering it and nothing of the text it holds, where it reads a GTK entry's text. The text itself
// still comes from the item (its text, cursor and selection), and the item's own text and cursor
// events still reach the bridge.

#include "ui/kit/kit_control_accessible.h"

namespace kh {

// True for an item this interface is for: a TextInput or TextEdit whose role is still the
// editable text Qt Quick gives it (a secret field has an interface of its own).
bool isPlainTextField(QObject* object);
QAccessibleInterface* textFieldAccessible(QQuickItem* item);

}  // namespace kh
