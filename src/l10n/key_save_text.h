#pragma once
// The one wording of a secret the system keyring did not store, for every page that saves one:
// the keyring missing, or refusing (with its own words when it gave some). The keys typed stay in
// use for this run only, and the text says so.

#include <string>

namespace kh {

enum class KeySaveFailure { unavailable, refused };

std::string keySaveFailureText(KeySaveFailure failure, const std::string& detail = {});
// The same for keys an earlier version kept in the settings file: they stay there, in use, and the
// move is tried again at the next start.
std::string keptInSettingsText(KeySaveFailure failure, const std::string& detail = {});

}  // namespace kh
