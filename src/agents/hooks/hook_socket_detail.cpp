/*
 * Gives the hook socket a cache that passes a tool-use id from one event to a later matching one,
 * a scanner that finds where a JSON document ends, and a growing pause after failed accepts. The
 * cache matches events by session and by a SHA-256 digest of tool and input. Each id sits in a
 * list per key and in an order index over all keys; lists, index and byte count must change
 * together under the mutex.
 */
#include "agents/hooks/hook_socket_detail.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>

namespace kh::hooksocket {

std::string sha256Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Tool-use-id cache

std::string ToolUseIdCache::digest(const HookEvent& event) {
    return sha256Hex(event.tool.value_or("unknown") + ":" + canonicalToolInput(event.toolInput));
}

// Adding and removing must use the same estimate, or bytes_ drifts. A session of 36 bytes, a
// digest of 64 and an id of 30 give 2 * 100 + 30 + 160 = 390.
std::size_t ToolUseIdCache::cost(const std::string& session, const std::string& digest,
                                 const std::string& id) {
    // The id twice (list and order index), the keys, and the containers' own nodes.
    return 2 * (session.size() + digest.size()) + id.size() + 160;
}

// The caller holds mutex_. front refers into the list, so its index entry and cost are settled
// before pop_front() destroys it.
void ToolUseIdCache::removeFront(const std::string& session, const std::string& digest) {
    auto s = ids_.find(session);
    if (s == ids_.end()) return;
    auto d = s->second.find(digest);
    if (d == s->second.end() || d->second.empty()) return;
    const Id& front = d->second.front();
    order_.erase(Order{front.seq, session, digest});
    bytes_ -= std::min(bytes_, cost(session, digest, front.id));
    d->second.pop_front();
    if (d->second.empty()) s->second.erase(d);
    if (s->second.empty()) ids_.erase(s);
}

void ToolUseIdCache::evictOldest() {
    if (order_.empty()) return;
    // The oldest id overall is always the front of its own list.
    const auto [seq, session, digest] = *order_.begin();
    // The bound names are a copy of the index entry, since removeFront() erases that entry and
    // goes on using both strings.
    removeFront(session, digest);
}

void ToolUseIdCache::remember(const HookEvent& event) {
    if (!event.toolUseId) return;
    const std::string d = digest(event);
    std::lock_guard lock(mutex_);
    auto& list = ids_[event.sessionId][d];
    const std::uint64_t seq = nextSeq_++;
    list.push_back(Id{*event.toolUseId, seq});
    order_.insert(Order{seq, event.sessionId, d});
    bytes_ += cost(event.sessionId, d, *event.toolUseId);
    if (list.size() > kMaxIdsPerKey) removeFront(event.sessionId, d);
    // An id that alone exceeds the limit is evicted as well, and the empty index then ends the
    // loop.
    while (bytes_ > maxBytes_ && !order_.empty())
        evictOldest();
}

std::optional<std::string> ToolUseIdCache::take(const HookEvent& event) {
    const std::string d = digest(event);
    std::lock_guard lock(mutex_);
    const auto s = ids_.find(event.sessionId);
    if (s == ids_.end()) return std::nullopt;
    const auto it = s->second.find(d);
    if (it == s->second.end() || it->second.empty()) return std::nullopt;
    // Oldest first: after ids a and b were remembered under one key, the first take gives a and
    // the next b. The id is copied before its entry goes.
    std::string id = it->second.front().id;
    removeFront(event.sessionId, d);
    return id;
}

void ToolUseIdCache::forget(const HookEvent& event) {
    if (!event.toolUseId) return;
    std::lock_guard lock(mutex_);
    const auto s = ids_.find(event.sessionId);
    if (s == ids_.end()) return;
    // Looks through all digests of the session, because only the id has to match, not tool or
    // input.
    for (auto it = s->second.begin(); it != s->second.end();) {
        auto& list = it->second;
        for (auto e = list.begin(); e != list.end();) {
            if (e->id != *event.toolUseId) {
                ++e;
                continue;
            }
            order_.erase(Order{e->seq, s->first, it->first});
            bytes_ -= std::min(bytes_, cost(s->first, it->first, e->id));
            e = list.erase(e);
        }
        it = list.empty() ? s->second.erase(it) : std::next(it);
    }
    if (s->second.empty()) ids_.erase(s);
}

void ToolUseIdCache::dropSession(const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    const auto s = ids_.find(sessionId);
    if (s == ids_.end()) return;
    for (const auto& [d, list] : s->second)
        for (const auto& e : list) {
            order_.erase(Order{e.seq, sessionId, d});
            bytes_ -= std::min(bytes_, cost(sessionId, d, e.id));
        }
    ids_.erase(s);
}

std::size_t ToolUseIdCache::size() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

std::size_t ToolUseIdCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

// ---------------------------------------------------------------------------------------------
// Document scanner

void JsonDocumentScanner::feed(std::string_view bytes) {
    // State carries over between calls, so a document may arrive in pieces. After {"a":"} the last
    // brace lies inside the string and depth_ stays 1; a following "} ends the string and then the
    // document.
    if (closed_) return;
    for (const char c : bytes) {
        if (inString_) {
            if (escape_)
                escape_ = false;
            else if (c == '\\')
                escape_ = true;
            else if (c == '"')
                inString_ = false;
            continue;
        }
        if (c == '"') {
            inString_ = true;
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if ((c == '}' || c == ']') && depth_ > 0) {
            if (--depth_ == 0) {
                closed_ = true;
                return;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Accept back-off

bool AcceptBackoff::isResourceShortage(int errorNumber) {
    // In these cases the connection can stay queued and the next accept fail at once, so retrying
    // without a pause would spin.
    return errorNumber == EMFILE || errorNumber == ENFILE || errorNumber == ENOBUFS || errorNumber == ENOMEM;
}

bool AcceptBackoff::failed(int errorNumber, Steady::time_point now) {
    if (!isResourceShortage(errorNumber)) return false;
    // With first_ at 100 ms and longest_ at 1 s, failures in a row would wait 100, 200, 400, 800
    // and then 1000 ms.
    wait_ = wait_.count() == 0 ? first_ : std::min(longest_, wait_ * 2);
    resumeAt_ = now + wait_;
    ++pauses_;
    return true;
}

}  // namespace kh::hooksocket
