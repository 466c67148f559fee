#pragma once
// Opening a page of the desktop's own settings (GNOME Settings where it is installed).

namespace kh {

enum class SettingsPane { accessibility };

// Starts the desktop's settings on `pane`; false when this desktop offers none to open.
bool openSettingsPane(SettingsPane pane);

}  // namespace kh
