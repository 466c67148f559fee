#pragma once
// A kit button (PushButton, IconButton, and Toggle under every on/off control, marked by their
// `khButton` property) as assistive technologies see it: its role, name, description and states,
// with "disabled" while it is greyed. Qt 6.4's own interface leaves a disabled Qt Quick item
// enabled and sensitive on AT-SPI, so a screen reader offered a greyed button as one to press.
//
// Press runs what a click runs (a Toggle's flip, a button's `clicked`), never on a greyed one.

#include "ui/kit/kit_control_accessible.h"

namespace kh {

QAccessibleInterface* buttonAccessible(QQuickItem* item);

}  // namespace kh
