#include "l10n/retranslate.h"

#include <map>
#include <memory>
#include <mutex>

#include "l10n/app_l10n.h"
#include "l10n/l10n_tables.h"

namespace kh {

namespace {

// Each key, and each text of the tables, to its key: keys first (a key is never taken for another
// key's translation), then the tables in name order.
using KeysByText = std::map<std::string, std::string, std::less<>>;

std::shared_ptr<const KeysByText> keysByText() {
    static std::mutex mutex;
    static std::shared_ptr<const AppL10n::Tables> madeFrom;
    static std::shared_ptr<const KeysByText> index;
    const auto tables = loadedL10nTables();
    std::lock_guard lock(mutex);
    if (!index || madeFrom != tables) {
        auto made = std::make_shared<KeysByText>();
        for (const auto& [name, table] : *tables)
            for (const auto& [key, text] : table)
                made->emplace(key, key);
        for (const auto& [name, table] : *tables)
            for (const auto& [key, text] : table)
                made->emplace(text, key);
        index = std::move(made);
        madeFrom = tables;
    }
    return index;
}

}  // namespace

std::string retranslate(std::string_view shown) {
    const auto index = keysByText();
    const auto it = index->find(shown);
    return it == index->end() ? std::string(shown) : AppL10n::tr(it->second);
}

}  // namespace kh
