#pragma once
// The string tables as AppL10n loaded them (or a test's replacement), for the few lookups that go
// from a text back to its key.

#include <memory>

#include "l10n/app_l10n.h"

namespace kh {

std::shared_ptr<const AppL10n::Tables> loadedL10nTables();

}  // namespace kh
