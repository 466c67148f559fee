/*
 * Turns the gathered sessions into the rows a device shows and the data of its sessions frame.
 * Active sessions, ChatGPT conversations and inactive sessions are merged into one ordered list,
 * which is cut to the device's rows with the exclusive session kept visible; each row then gets
 * its state, context and color. The functions keep no state between calls, so a row index sent by
 * the device can be resolved by building the rows again.
 */
#include "app/bridge/device_session_list.h"

#include "agents/session_card_order.h"

#include <algorithm>
#include <limits>
#include <set>

namespace kh {

HookSession chatGPTRow(const ChatGPTConversation& conversation) {
    HookSession row;
    row.id = conversation.id;
    row.phase = SessionPhase::idle();
    row.name = "GPT " + conversation.title;
    row.lastActivity = WallTime::min();
    return row;
}

std::vector<HookSession> chatGPTRows(const std::optional<ChatGPTConversationsView>& view) {
    std::vector<HookSession> rows;
    if (!view || view->availability != ChatGPTConversationAvailability::ready) return rows;
    for (const auto& conversation : view->conversations) {
        if (rows.size() == kMaxChatGPTRows) break;
        rows.push_back(chatGPTRow(conversation));
    }
    return rows;
}

DeviceOrderedSessions deviceOrderedSessions(const DeviceSessionSources& sources) {
    std::vector<HookSession> active = sources.hookActive;
    active.insert(active.end(), sources.codexActive.begin(), sources.codexActive.end());
    sortForCards(active);

    const std::vector<HookSession> gpt = chatGPTRows(sources.chatGPT);
    // Keeps room for the ChatGPT rows: with two conversations and 15 active sessions, ten sessions
    // come first, the conversations take the eleventh and twelfth rows, and the other five follow.
    // The unsigned subtraction needs kMaxChatGPTRows to be no larger than kDeviceListRows.
    const std::size_t leading = std::min(active.size(), kDeviceListRows - gpt.size());

    DeviceOrderedSessions out;
    out.list.reserve(active.size() + gpt.size() + kMaxInactiveRows);
    out.list.insert(out.list.end(), active.begin(), active.begin() + std::ptrdiff_t(leading));
    out.list.insert(out.list.end(), gpt.begin(), gpt.end());
    out.list.insert(out.list.end(), active.begin() + std::ptrdiff_t(leading), active.end());

    std::vector<HookSession> inactive = sources.hookInactive;
    inactive.insert(inactive.end(), sources.codexInactive.begin(), sources.codexInactive.end());
    sortByRecentActivity(inactive);
    if (!inactive.empty()) {
        // Taken before the insertion, so it is the position of the first inactive row; it stays
        // empty when there is none.
        out.inactiveStart = out.list.size();
        const std::size_t n = std::min(inactive.size(), kMaxInactiveRows);
        out.list.insert(out.list.end(), inactive.begin(), inactive.begin() + std::ptrdiff_t(n));
    }
    return out;
}

// The order of the checks is the priority: a pending approval wins over an error, and an error
// over everything else, for inactive sessions too.
std::uint8_t v5State(const HookSession& session, bool isActive, WallTime now) {
    using Kind = SessionPhase::Kind;
    const Kind phase = session.phase.kind();
    if (phase == Kind::waitingForApproval) return 5;
    if (session.hasError) return 6;
    if (!isActive) return phase == Kind::ended ? 7 : 3;
    switch (phase) {
        case Kind::idle:
            // A session completed 45 seconds ago gives 2 and one completed 61 seconds ago gives 0,
            // so the device sees the change only with a later frame.
            return session.completedAt && now - *session.completedAt <= std::chrono::seconds(60) ? 2 : 0;
        case Kind::processing:
        case Kind::compacting:
            return session.modelInferring ? 8 : 1;
        case Kind::waitingForInput:
            return 4;
        case Kind::ended:
        case Kind::waitingForApproval:
            break;
    }
    return 7;
}

DeviceSessionRows deviceSessionRows(const DeviceOrderedSessions& ordered,
                                    const std::optional<std::string>& exclusiveSessionId) {
    DeviceSessionRows out;
    const std::size_t carried = std::min(ordered.list.size(), kDeviceListRows);
    out.rows.assign(ordered.list.begin(), ordered.list.begin() + std::ptrdiff_t(carried));

    // With nine rows before the inactive ones and five inactive, the split is 9. A split of 12 or
    // more lies beyond the carried rows, and none is reported.
    const std::size_t o = std::min(ordered.inactiveStart.value_or(ordered.list.size()), kDeviceListRows);
    if (ordered.inactiveStart && o < carried) out.inactiveStart = static_cast<std::uint8_t>(o);

    if (exclusiveSessionId) {
        const auto it = std::find_if(ordered.list.begin(), ordered.list.end(),
                                     [&](const HookSession& s) { return s.id == *exclusiveSessionId; });
        if (it != ordered.list.end()) {
            const auto position = static_cast<std::size_t>(it - ordered.list.begin());
            if (position < carried) {
                out.exclusiveIndex = static_cast<std::uint8_t>(position);
            } else {
                // The list holds more than twelve sessions here, so the last row exists. The
                // selected session replaces the one that was there: position 15 becomes row 11,
                // counted from 0.
                out.rows[kDeviceListRows - 1] = *it;
                out.exclusiveIndex = static_cast<std::uint8_t>(kDeviceListRows - 1);
            }
        }
    }
    return out;
}

std::uint8_t snapshotContextPercent(const HookSession& session) {
    // The session cards' rule (a whole percent from 0 to 100), as one byte.
    const auto percent =
        session.transcriptSnapshot ? session.transcriptSnapshot->contextPercent() : std::nullopt;
    return percent ? static_cast<std::uint8_t>(*percent) : kAbsentByte;
}

// Values from 0 to 254 pass unchanged, also those above 100, and -3 becomes 0. The upper check has
// to precede the cast, because 300 would otherwise wrap to 44.
std::uint8_t claudeContextByte(std::optional<std::int64_t> percent) {
    if (!percent) return kAbsentByte;
    if (*percent < 0) return 0;
    if (*percent >= 255) return kAbsentByte;
    return static_cast<std::uint8_t>(*percent);
}

V5SessionsFrameData v5SessionsFrameData(const DeviceSessionSources& sources,
                                        const std::optional<std::string>& exclusiveSessionId, WallTime now,
                                        const V5SessionsLookups& lookups) {
    // Activity is looked up by id, not by position, because the selected session may have been
    // moved into the last row. The ChatGPT rows are included, since v5State would otherwise give 3
    // for an idle one.
    std::set<std::string> activeIds;
    for (const auto* list : {&sources.hookActive, &sources.codexActive})
        for (const auto& s : *list)
            activeIds.insert(s.id);
    for (const auto& row : chatGPTRows(sources.chatGPT))
        activeIds.insert(row.id);

    const DeviceSessionRows shown = deviceSessionRows(deviceOrderedSessions(sources), exclusiveSessionId);
    V5SessionsFrameData out;
    out.exclusiveIndex = shown.exclusiveIndex;
    out.inactiveStart = shown.inactiveStart;
    for (const auto& s : shown.rows) {
        V5Session row;
        row.name = s.displayName();
        const bool otherAgent = s.id.starts_with("codex-") || s.id.starts_with("chatgpt:");
        row.agentId = otherAgent ? 1 : 0;
        row.state = v5State(s, activeIds.contains(s.id), now);
        if (otherAgent)
            row.ctxPct = snapshotContextPercent(s);
        else
            row.ctxPct = lookups.claudeContextPercent ? claudeContextByte(lookups.claudeContextPercent(s.id))
                                                      : kAbsentByte;
        row.colorIndex = lookups.colorIndex ? lookups.colorIndex(s.id, s.pid) : 0;
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace kh
