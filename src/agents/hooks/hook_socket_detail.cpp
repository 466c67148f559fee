#include "agents/hooks/hook_socket_detail.h"

namespace kh::hooksocket {

std::string prefix(std::string_view s, std::size_t n) {
    if (s.size() <= n) return std::string(s);
    std::size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(s.substr(0, cut));
}

std::string ToolUseIdCache::key(const HookEvent& event) {
    return event.sessionId + ":" + event.tool.value_or("unknown") + ":" + canonicalToolInput(event.toolInput);
}

void ToolUseIdCache::remember(const HookEvent& event) {
    if (!event.toolUseId) return;
    const std::string k = key(event);
    std::lock_guard lock(mutex_);
    if (ids_.size() >= kMaxKeys && !ids_.count(k)) ids_.erase(ids_.begin());
    auto& list = ids_[k];
    list.push_back(*event.toolUseId);
    while (list.size() > kMaxIdsPerKey)
        list.pop_front();
}

std::optional<std::string> ToolUseIdCache::take(const HookEvent& event) {
    const std::string k = key(event);
    std::lock_guard lock(mutex_);
    auto it = ids_.find(k);
    if (it == ids_.end() || it->second.empty()) return std::nullopt;
    std::string id = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) ids_.erase(it);
    return id;
}

void ToolUseIdCache::forget(const HookEvent& event) {
    if (!event.toolUseId) return;
    const std::string start = event.sessionId + ":";
    std::lock_guard lock(mutex_);
    for (auto it = ids_.lower_bound(start);
         it != ids_.end() && it->first.compare(0, start.size(), start) == 0;) {
        auto& list = it->second;
        for (auto e = list.begin(); e != list.end();)
            e = (*e == *event.toolUseId) ? list.erase(e) : std::next(e);
        it = list.empty() ? ids_.erase(it) : std::next(it);
    }
}

void ToolUseIdCache::dropSession(const std::string& sessionId) {
    const std::string start = sessionId + ":";
    std::lock_guard lock(mutex_);
    auto it = ids_.lower_bound(start);
    while (it != ids_.end() && it->first.compare(0, start.size(), start) == 0)
        it = ids_.erase(it);
}

std::size_t ToolUseIdCache::size() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [k, list] : ids_)
        n += list.size();
    return n;
}

}  // namespace kh::hooksocket
