#pragma once
// The applications a scene mode can be bound to or an action can open: the XDG desktop entries
// (`applications/` under each of the data folders, `AppPaths::dataFolders()`). The desktop-file id
// ("org.gnome.Terminal") is the identifier the scene modes launch; the name is `Name[locale]`.

#include "scenes/scene_mode.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

// Visible application entries of the folders, an id listed once (the first folder wins), sorted by
// name. `locale` is a POSIX locale name such as "zh_CN" or "en"; names fall back lang_COUNTRY ->
// lang -> Name, ill-formed UTF-8 in them replaced. Files and folders whose names are not UTF-8 are
// left out (no id could name them); folder links are not followed. Reads every entry: call it off
// the main thread.
std::vector<SceneModeAppReference> desktopApplications(const std::vector<std::filesystem::path>& dataDirs,
                                                       std::string_view locale);

// One entry's file parsed: absent when it is no visible application.
std::optional<std::string> desktopEntryName(std::string_view fileText, std::string_view locale);

}  // namespace kh
