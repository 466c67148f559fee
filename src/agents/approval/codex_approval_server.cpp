/*
 * Keeps Codex permission requests open on a local socket until they are decided, handed back or
 * dropped. The worker's handlers read a request line, decide on the worker thread whether its
 * connection stays held, and post the rest to the main thread, where the tables pending_ and
 * handedBack_ live. A held request sits in pending_ under its session key and is registered with
 * the approval coordinator; each path that removes it also resolves it there, so table and
 * coordinator agree. Requests dropped without a decision, other than those replaced by a newer
 * one, move to handedBack_, which awaitingNativeAnswer consults.
 */
#include "agents/approval/codex_approval_server.h"

#include "agents/approval/approval_coordinator.h"
#include "agents/approval/codex_socket_worker.h"
#include "base/debug_log.h"
#include "base/json_util.h"
#include "base/serial_queue.h"
#include "base/text_utf8.h"

#include <QLoggingCategory>
#include <QPointer>

#include <filesystem>

namespace kh {
namespace {

Q_LOGGING_CATEGORY(lcCodex, "com.brightmoor.KestreliaHost.CodexApproval")

// Log lines name a request by the start of its key, cut on a character boundary.
std::string shortKey(const std::string& key) {
    // The prefix "codex-cli:" takes 10 of the 20 bytes, so a log line shows the first 10 bytes of
    // such an id.
    return std::string(utf8::cutToBytes(key, 20));
}

// Makes two spellings of one file compare equal, so both sides of a path comparison must go
// through here. weakly_canonical also accepts a path whose last parts do not exist yet. On an
// error the best form reached so far is returned instead of throwing.
std::string resolvedPath(const std::string& p) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    if (ec) return p;
    auto canon = std::filesystem::weakly_canonical(abs, ec);
    return ec ? abs.string() : canon.string();
}

// dump() would put quotes around a string, so strings are taken as they are and only other values,
// such as 3 or true, are written as JSON.
std::string elementText(const nlohmann::json& v) {
    return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace

// Defined here so that the header needs only the forward declaration. The unique_ptr needs the
// complete type wherever it destroys the worker, which is why the destructor is in this file too.
struct CodexApprovalServer::Worker : CodexSocketWorker {
    using CodexSocketWorker::CodexSocketWorker;
};

// The clock is chosen from options_, not from the parameter, which has been moved from by then;
// this relies on options_ being declared before clock_.
CodexApprovalServer::CodexApprovalServer(CodexApprovalServerOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &Clock::instance()) {
    listenerStatus_.path = options_.path;
}

CodexApprovalServer::~CodexApprovalServer() {
    // The timer callbacks capture this, so they are cancelled before anything is torn down. The
    // worker goes next, while the members its handlers use still exist.
    if (pruneTimer_) clock_->cancel(*pruneTimer_);
    if (retryTimer_) clock_->cancel(*retryTimer_);
    worker_.reset();
}

ApprovalCoordinator& CodexApprovalServer::coordinator() const {
    return options_.coordinator ? *options_.coordinator : ApprovalCoordinator::shared();
}

const std::string& CodexApprovalServer::path() const {
    return options_.path;
}

bool CodexApprovalServer::isListening() const {
    return worker_ && worker_->isListening();
}

void CodexApprovalServer::drainWorker() {
    if (worker_) worker_->drain();
}

// rfind with position 0 is a prefix test: "codex-7" stays as it is, "7" becomes "codex-cli:7".
std::string CodexApprovalServer::sessionKeyFor(const std::string& sessionId) {
    return sessionId.rfind("codex-", 0) == 0 ? sessionId : "codex-cli:" + sessionId;
}

namespace {
// Split once at the first ":", drop empty pieces, take the last; none when nothing remains.
std::optional<std::string> lastIdPiece(const std::string& text) {
    // "codex-cli:7" gives "7", "a:b:c" gives "b:c", "7:" gives "7", and ":" or an empty text gives
    // nothing.
    const auto colon = text.find(':');
    if (colon == std::string::npos) return text.empty() ? std::nullopt : std::optional(text);
    const std::string first = text.substr(0, colon), rest = text.substr(colon + 1);
    if (!rest.empty()) return rest;
    if (!first.empty()) return first;
    return std::nullopt;
}
}  // namespace

std::string CodexApprovalServer::codexSessionUUID(const std::string& keyOrId) {
    return lastIdPiece(keyOrId).value_or(keyOrId);
}

void CodexApprovalServer::start() {
    if (worker_) return;
    CodexSocketWorker::Handlers h;
    h.onInvalid = [] { qCWarning(lcCodex, "invalid approval payload — closing"); };
    // The return value tells the worker whether to keep the connection: true holds it for a later
    // decision, false lets it go. The flag is captured as a shared pointer because it is read on
    // this thread while setAccepting writes it on the main one.
    h.onLine = [this, accepting = accepting_](std::uint64_t connection, nlohmann::json obj,
                                              std::size_t heldNow) -> bool {
        // Runs on the worker: decides whether the connection is held, hands the rest to the main thread.
        if (!accepting->load()) return false;  // integration off: nothing is recorded or passed on
        const std::string sessionId = obj["session_id"].get<std::string>();
        const std::string key = sessionKeyFor(sessionId);
        // Posted ahead of the branches below, so prompts and requests refused by the cap are
        // recorded as well. The JSON is copied into the closure because obj ends with this call.
        postTo(this, [this, key, obj] {
            if (options_.recordHook) options_.recordHook(key, obj);
        });
        std::optional<std::string> event;
        // "event" wins over "hook_event_name" when both are present. Whatever is not
        // "UserPromptSubmit", a missing event included, is treated as a permission request.
        if (const auto e = json::getString(obj, "event"))
            event = e;
        else if (const auto n = json::getString(obj, "hook_event_name"))
            event = n;
        const auto transcript = json::getString(obj, "transcript_path");
        if (event == "UserPromptSubmit") {
            const auto promptText = json::getString(obj, "prompt");
            if (!promptText) {
                // Only for diagnosis: the names of the payload's keys are logged, and not at all
                // if one of them is not a string. The submission is passed on below even without a
                // text.
                if (const auto* keys = json::getArray(obj, "payload_keys")) {
                    std::string joined;
                    bool allStrings = true;
                    for (const auto& k : *keys) {
                        if (!k.is_string()) {
                            allStrings = false;
                            break;
                        }
                        if (!joined.empty()) joined += ',';
                        joined += k.get<std::string>();
                    }
                    if (allStrings)
                        qCInfo(lcCodex, "codex UserPromptSubmit missing prompt keys=%s", joined.c_str());
                }
            }
            postTo(this, [this, key, promptText, transcript] { prompt(key, promptText, transcript); });
            return false;
        }
        std::map<std::string, AnyCodable> input;
        if (const auto* ti = json::getObject(obj, "tool_input")) {
            // Only these five members reach the approval; other members of tool_input are left
            // out.
            for (const char* member : {"command", "description", "justification", "cwd", "path"}) {
                const auto it = ti->find(member);
                if (it == ti->end()) continue;
                // A command given as a list becomes one line of text: ["git", "status"] turns into
                // "git status".
                if (it->is_array()) {
                    std::string joined;
                    for (std::size_t i = 0; i < it->size(); ++i) {
                        if (i) joined += ' ';
                        joined += elementText((*it)[i]);
                    }
                    input[member] = joined;
                } else {
                    input[member] = *it;
                }
            }
        }
        // With the default cap of 64, a heldNow of 63 still passes and 64 is refused. The test
        // comes after the prompt branch, so prompt submissions are not subject to it.
        if (heldNow >= options_.maxHeld) {
            // Each held request keeps a descriptor open; past the cap Codex asks in its own prompt.
            debugLog("[CodexApproval] Too many held approval requests (" + std::to_string(heldNow) +
                     "); refused one, session=" + shortKey(key));
            return false;
        }
        PermissionContext ctx;
        // Without a turn_id the session id stands in, so pendingKey(context) still has a value to
        // match on.
        ctx.toolUseId = json::getString(obj, "turn_id").value_or(sessionId);
        ctx.toolName = json::getString(obj, "tool_name").value_or("?");
        // toolInput stays unset rather than becoming an empty map when none of the five members
        // was sent.
        if (!input.empty()) ctx.toolInput = std::move(input);
        postTo(this,
               [this, connection, key, ctx, obj, sessionId] { file(connection, key, ctx, obj, sessionId); });
        return true;
    };
    // The worker knows a connection only by its number, so the key is searched for on the main
    // thread. A connection whose entry is already gone, because it was answered, abandoned, pruned
    // or replaced, matches nothing and the close is ignored.
    h.onClosed = [this](std::uint64_t connection) {
        postTo(this, [this, connection] {
            for (const auto& [key, p] : pending_)
                if (p.connection == connection) {
                    // A copy: dropping the entry frees the map's own key.
                    dropDeadPending(std::string(key), connection);
                    return;
                }
        });
    };
    CodexSocketWorker::Options o;
    o.path = options_.path;
    o.maxLineBytes = options_.maxLineBytes;
    o.readSilence = options_.readSilence;
    worker_ = std::make_unique<Worker>(o, std::move(h));
    listen();
    pruneTimer_ = clock_->repeating(options_.pruneInterval, [this] { pruneExpired(); });
}

void CodexApprovalServer::listen() {
    // The server may be destroyed before the posted status is delivered. The pointer is merely
    // copied on the worker and tested on the main thread, where the object lives.
    QPointer<CodexApprovalServer> self(this);
    worker_->start([self, path = options_.path](const ListeningSocket& attempt) {
        // On the worker: the path is looked at now, the status published on the main thread.
        auto status = listenerStatusAfter(path, attempt);
        postToMain([self, status = std::move(status)] {
            if (self) self->listened(status);
        });
    });
}

void CodexApprovalServer::listened(const SocketListenerStatus& status) {
    // Compared before listenerStatus_ is overwritten. A retry that fails in the same way therefore
    // neither logs again nor calls the callback.
    const bool changedStatus = !(status == listenerStatus_);
    if (status.state == SocketListenerStatus::State::listening) {
        qCInfo(lcCodex, "codex approval server listening at %s", options_.path.c_str());
        if (retryTimer_) clock_->cancel(*retryTimer_);
        retryTimer_.reset();
    } else {
        if (changedStatus) {
            qCCritical(lcCodex, "bind/listen failed errno=%s", status.error.c_str());
            debugLog("[CodexApproval] " + status.error);
            if (status.holder)
                debugLog("[CodexApproval] " + options_.path + " is held by " +
                         describeHolder(*status.holder) + "; trying again every " +
                         std::to_string(options_.retryInterval.count() / 1000) + " s");
        }
        // One repeating timer serves a whole run of failures: the first failure creates it, later
        // ones find it set, and a success cancels and clears it so that a later failure can start
        // a new one.
        if (!retryTimer_) retryTimer_ = clock_->repeating(options_.retryInterval, [this] { listen(); });
    }
    if (!changedStatus) return;
    listenerStatus_ = status;
    if (onListenerStatusChanged) onListenerStatusChanged(listenerStatus_);
}

void CodexApprovalServer::changed() {
    if (onPendingChanged) onPendingChanged();
}

// Main-thread half of a permission request: it replaces any older request of the session, stores
// the new one, tells the hook script how long to wait, and only then registers it with the
// coordinator.
void CodexApprovalServer::file(std::uint64_t connection, const std::string& key, PermissionContext context,
                               const nlohmann::json& payload, const std::string& sessionId) {
    if (const auto old = pending_.find(key); old != pending_.end()) {
        // A newer request of the same session replaces the held one: its hook is released without a
        // decision and its device request is settled, so a device answer can never reach the newer one.
        worker_->close(old->second.connection);
        pending_.erase(old);
        coordinator().resolveCodex(key, ApprovalResolveReason::hookEOF);
    }
    handedBack_.erase(key);              // the session moved on to a new request
    context.receivedAt = clock_->now();  // stamped here: the clock belongs to the main thread
    Pending p{key, context, json::getString(payload, "transcript_path"), connection, context.receivedAt};
    // Stored before registerCodex and changed() run, so that a respond or a lookup made from
    // either of them finds the request.
    pending_[key] = p;
    // Without the callback, or with a device that is not ready, the script is told 10 seconds.
    // Both waits are shorter than the default prune age of 75 seconds, so pruning comes after the
    // announced wait has ended.
    const int wait = isDeviceReadyForApproval && isDeviceReadyForApproval() ? 60 : 10;
    // The last argument is false here and true in respond: the connection stays held after this
    // line and is closed after the decision.
    worker_->send(connection, nlohmann::json{{"kind", "pending"}, {"wait_seconds", wait}}.dump() + "\n",
                  false);
    qCInfo(lcCodex, "pending approval for %s tool=%s", shortKey(key).c_str(), context.toolName.c_str());
    // "Codex" is kept when there is no provider, no name, or an empty one. The provider is asked
    // with the bare id, without the "codex-cli:" part.
    std::string name = "Codex";
    if (sessionNameProvider)
        if (auto n = sessionNameProvider(codexSessionUUID(sessionId)); n && !n->empty()) name = *n;
    coordinator().registerCodex(key, context.toolUseId, context.toolName, name, context.toolInput,
                                static_cast<std::uint16_t>(wait));
    changed();
}

void CodexApprovalServer::dropDeadPending(std::string key, std::uint64_t connection) {
    const auto it = pending_.find(key);
    // The connection is checked as well as the key, because the same session key may by now belong
    // to a newer request, which must stay.
    if (it == pending_.end() || it->second.connection != connection) return;
    handBack(it->second);
    pending_.erase(it);
    qCInfo(lcCodex, "pending dropped (hook disconnected) %s", shortKey(key).c_str());
    coordinator().resolveCodex(key, ApprovalResolveReason::hookEOF);
    changed();
}

void CodexApprovalServer::prompt(const std::string& key, const std::optional<std::string>& promptText,
                                 const std::optional<std::string>& transcriptPath) {
    handedBack_.erase(key);  // the user typed a new prompt: Codex's own prompt is answered
    if (onUserPromptSubmitted) onUserPromptSubmitted(key, transcriptPath);
    if (options_.promptSubmitted) options_.promptSubmitted(key, promptText);
}

// Sends the decision to the waiting hook and settles the request. A key without a held request is
// only logged, so a second answer to the same request sends nothing.
void CodexApprovalServer::respond(const std::string& sessionKey, const std::string& decision,
                                  const std::optional<std::string>& reason) {
    const auto it = pending_.find(sessionKey);
    if (it == pending_.end()) {
        qCCritical(lcCodex, "respond: no pending for %s", shortKey(sessionKey).c_str());
        return;
    }
    const auto connection = it->second.connection;
    // The connection number is copied out first, since erasing frees the entry. With the entry
    // gone, the close that follows the decision cannot be taken for a hook that disconnected and
    // be handed back.
    pending_.erase(it);
    handedBack_.erase(sessionKey);
    nlohmann::json line{{"decision", decision}};
    if (reason) line["reason"] = *reason;
    worker_->send(connection, line.dump() + "\n", true);
    qCInfo(lcCodex, "responded %s to %s", decision.c_str(), shortKey(sessionKey).c_str());
    coordinator().resolveCodex(sessionKey, ApprovalResolveReason::macUI);
    changed();
}

// Closing without a decision line leaves the question to Codex's own prompt. handBack has to run
// before the erase, because it reads the entry through a reference.
void CodexApprovalServer::abandon(const std::string& sessionKey) {
    const auto it = pending_.find(sessionKey);
    if (it == pending_.end()) return;
    worker_->close(it->second.connection);
    handBack(it->second);
    pending_.erase(it);
    qCInfo(lcCodex, "abandoned to native Codex approval %s", shortKey(sessionKey).c_str());
    coordinator().resolveCodex(sessionKey, ApprovalResolveReason::macUI);
    changed();
}

void CodexApprovalServer::setAccepting(bool on) {
    // exchange returns the previous value, so only a real change from on to off goes further;
    // repeating a state or turning it on leaves the table alone.
    if (accepting_->exchange(on) == on || on) return;
    // The keys are collected first because abandon erases from pending_, which would invalidate
    // the iterator of a loop over it.
    std::vector<std::string> keys;
    for (const auto& [key, p] : pending_)
        keys.push_back(key);
    for (const auto& key : keys)
        abandon(key);
}

void CodexApprovalServer::pruneExpired() {
    const auto cutoff = clock_->now() - options_.pruneAge;
    bool any = false;
    for (auto it = pending_.begin(); it != pending_.end();) {
        // Strictly older than the cutoff: at the default age, a request exactly 75 seconds old is
        // kept until the next pass, so with a pass every 5 seconds it goes at roughly 75 to 80
        // seconds.
        if (!(it->second.receivedAt < cutoff)) {
            ++it;
            continue;
        }
        any = true;
        // Copied because the erase below destroys the map's own key, which the log line and the
        // coordinator still need.
        const std::string key = it->first;
        if (worker_) worker_->close(it->second.connection);
        handBack(it->second);
        it = pending_.erase(it);
        qCInfo(lcCodex, "pruned expired approval %s", shortKey(key).c_str());
        coordinator().resolveCodex(key, ApprovalResolveReason::hookEOF);
    }
    if (any) changed();
}

// Remembers a request that ended without a decision, with the log's present size as the mark to
// compare against later. Without a path, or when the size cannot be read, logSize stays empty and
// the time of the hand-back is used instead. A newer hand-back of the same session overwrites the
// older one.
void CodexApprovalServer::handBack(const Pending& request) {
    HandedBack h{request.context, request.transcriptPath, std::nullopt, clock_->now()};
    if (request.transcriptPath && !request.transcriptPath->empty()) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(resolvedPath(*request.transcriptPath), ec);
        if (!ec) h.logSize = size;
    }
    handedBack_[request.sessionKey] = std::move(h);
}

// Not a pure query: an entry found to be answered is erased, so later calls for it return nothing
// until another hand-back.
std::optional<PermissionContext> CodexApprovalServer::awaitingNativeAnswer(
    const std::string& sessionId, const std::optional<std::string>& transcriptPath) {
    if (handedBack_.empty()) return std::nullopt;
    // The same lookup as for held requests: by log first, then by session id.
    auto found = handedBack_.end();
    if (transcriptPath && !transcriptPath->empty()) {
        const std::string wanted = resolvedPath(*transcriptPath);
        for (auto it = handedBack_.begin(); it != handedBack_.end(); ++it)
            if (it->second.transcriptPath && !it->second.transcriptPath->empty() &&
                resolvedPath(*it->second.transcriptPath) == wanted) {
                found = it;
                break;
            }
    }
    if (found == handedBack_.end())
        if (const auto piece = lastIdPiece(sessionId)) {
            // The exact key is tried first; the loop runs only if that fails, and stops at the
            // first key, in map order, that ends in ":" plus the id.
            found = handedBack_.find("codex-cli:" + *piece);
            const std::string suffix = ":" + *piece;
            for (auto it = handedBack_.begin(); found == handedBack_.end() && it != handedBack_.end(); ++it)
                if (it->first.ends_with(suffix)) found = it;
        }
    if (found == handedBack_.end()) return std::nullopt;
    const HandedBack& h = found->second;
    bool answered = false;
    if (h.logSize) {
        // Codex writes the command's output, or the refusal, once the user has answered.
        std::error_code ec;
        const auto size = std::filesystem::file_size(resolvedPath(*h.transcriptPath), ec);
        // Any change of size counts, shrinking included, and so does a log that can no longer be
        // read. With 4096 bytes at the hand-back, 4096 now means still waiting and 4200 means
        // answered.
        answered = ec || size != *h.logSize;
    } else {
        // With no size to compare, the entry counts as waiting up to and including 120 seconds
        // after the hand-back.
        answered = clock_->now() - h.at > kNativePromptGrace;
    }
    if (answered) {
        // h refers into this entry and must not be used after the erase.
        handedBack_.erase(found);
        return std::nullopt;
    }
    return h.context;
}

// Matches on toolUseId alone and returns the first hit in key order.
std::optional<std::string> CodexApprovalServer::pendingKey(const PermissionContext& context) const {
    for (const auto& [key, p] : pending_)
        if (p.context.toolUseId == context.toolUseId) return key;
    return std::nullopt;
}

// Paths are resolved before insertion, so different spellings of one log give a single entry; a
// caller has to resolve its own path the same way before looking it up.
std::set<std::string> CodexApprovalServer::pendingTranscriptPaths() const {
    std::set<std::string> out;
    for (const auto& [key, p] : pending_)
        if (p.transcriptPath && !p.transcriptPath->empty()) out.insert(resolvedPath(*p.transcriptPath));
    return out;
}

std::optional<std::string> CodexApprovalServer::pendingKey(
    const std::string& sessionId, const std::optional<std::string>& transcriptPath) const {
    // The log is the first choice; the session id is tried only when no path was given or no held
    // request has that log.
    if (transcriptPath && !transcriptPath->empty()) {
        const std::string wanted = resolvedPath(*transcriptPath);
        for (const auto& [key, p] : pending_)
            if (p.transcriptPath && !p.transcriptPath->empty() && resolvedPath(*p.transcriptPath) == wanted)
                return key;
    }
    // By session id: the part after the first ":" (no fallback to the whole text here).
    const auto piece = lastIdPiece(sessionId);
    if (!piece) return std::nullopt;
    const std::string& id = *piece;
    if (pending_.count("codex-cli:" + id)) return "codex-cli:" + id;
    const std::string suffix = ":" + id;
    for (const auto& [key, p] : pending_)
        if (key.size() >= suffix.size() &&
            key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
            return key;
    return std::nullopt;
}

// Returns a copy, which stays valid after the request has been answered or pruned from the table.
std::optional<CodexApprovalServer::Pending> CodexApprovalServer::pendingEntry(
    const std::string& sessionId, const std::optional<std::string>& transcriptPath) const {
    const auto key = pendingKey(sessionId, transcriptPath);
    if (!key) return std::nullopt;
    const auto it = pending_.find(*key);
    if (it == pending_.end()) return std::nullopt;
    return it->second;
}

}  // namespace kh
