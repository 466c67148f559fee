#pragma once
// C++ sides of the runtime table's C structures: option maps, hotword embeddings and the
// punctuation cache, owned by the bridges and lent to the runtime for one call.

#include "asr/local/funasr_runtime.h"

#include <deque>
#include <string>
#include <vector>

namespace kh::funasr_glue {

using Embedding = std::vector<std::vector<float>>;

class Options {
public:
    void add(std::string key, std::string value);
    const KhFunasrOption* data();
    int size() const { return static_cast<int>(keys_.size()); }

private:
    std::deque<std::string> keys_, values_;  // stable addresses
    std::vector<KhFunasrOption> view_;
};

class EmbeddingView {
public:
    explicit EmbeddingView(const Embedding& embedding);
    const KhFunasrEmbedding* abi() const { return &abi_; }

private:
    std::vector<const float*> rows_;
    std::vector<int> lengths_;
    KhFunasrEmbedding abi_{};
};

// Two lists of texts; abi() lends them to the runtime, which may replace either list.
class PuncCache {
public:
    KhFunasrPuncCache abi();
    void clear();
    const std::vector<std::string>& list(int i) const { return lists_[i]; }

private:
    std::vector<std::string> lists_[2];
};

Embedding compileHotwords(const FunasrRuntime& rt, void* handle, const char* text, int asrType);

}  // namespace kh::funasr_glue
