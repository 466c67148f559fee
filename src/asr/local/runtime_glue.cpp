/*
 * Turns C++ strings, float rows and text lists into the plain pointer structures the runtime's C
 * table takes, and copies what comes back through callbacks. The objects here own the memory
 * behind those pointers, so each must outlive the call it is lent to. The callbacks capture
 * nothing and find their object again through the user pointer.
 */
#include "asr/local/runtime_glue.h"

namespace kh::funasr_glue {

void Options::add(std::string key, std::string value) {
    keys_.push_back(std::move(key));
    values_.push_back(std::move(value));
}

// The array is rebuilt on each call, so a pointer from an earlier call must not be used after a
// later one.
const KhFunasrOption* Options::data() {
    view_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i)
        view_.push_back({keys_[i].c_str(), values_[i].c_str()});
    return view_.data();
}

EmbeddingView::EmbeddingView(const Embedding& embedding) {
    for (const auto& row : embedding) {
        // Rows are borrowed, not copied: the embedding must stay unchanged while the view is in
        // use.
        rows_.push_back(row.data());
        lengths_.push_back(static_cast<int>(row.size()));
    }
    // Taken only once both vectors have stopped growing, as growth would move their storage.
    abi_.rows = rows_.data();
    abi_.rowLengths = lengths_.data();
    abi_.rowCount = static_cast<int>(rows_.size());
}

KhFunasrPuncCache PuncCache::abi() {
    KhFunasrPuncCache c{};
    c.user = this;
    c.count = [](void* user, int list) -> int {
        if (list < 0 || list > 1) return 0;
        return static_cast<int>(static_cast<PuncCache*>(user)->lists_[list].size());
    };
    c.item = [](void* user, int list, int index) -> const char* {
        if (list < 0 || list > 1) return nullptr;
        auto& l = static_cast<PuncCache*>(user)->lists_[list];
        if (index < 0 || static_cast<std::size_t>(index) >= l.size()) return nullptr;
        return l[static_cast<std::size_t>(index)].c_str();
    };
    c.assign = [](void* user, int list, const char* const* items, int count) {
        if (list < 0 || list > 1) return;
        // The new list is complete before the old one goes, so the items may point into the very
        // list being replaced. A null item becomes an empty text.
        std::vector<std::string> fresh;
        for (int i = 0; i < count; ++i)
            fresh.emplace_back(items && items[i] ? items[i] : "");
        static_cast<PuncCache*>(user)->lists_[list] = std::move(fresh);
    };
    return c;
}

void PuncCache::clear() {
    lists_[0].clear();
    lists_[1].clear();
}

Embedding compileHotwords(const FunasrRuntime& rt, void* handle, const char* text, int asrType) {
    Embedding out;
    rt.CompileHotwordEmbedding(
        handle, text, asrType,
        [](void* user, const float* row, int length) {
            auto* rows = static_cast<Embedding*>(user);
            // A null row or a length of zero or less still adds a row, an empty one.
            rows->emplace_back(row, row + (length > 0 && row ? length : 0));
        },
        &out);
    return out;
}

}  // namespace kh::funasr_glue
