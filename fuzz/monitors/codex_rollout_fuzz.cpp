// Fuzzes the Codex rollout line parser and its neighbours: the input is a rollout tail (JSON lines,
// any bytes), also read as a first line (identity) and as a title index. Properties: no crash or
// sanitizer finding, counts that add up, an approval wait always carrying its request.

#include "agents/monitors/codex_rollout_record.h"
#include "agents/monitors/codex_title_index.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto now = std::chrono::system_clock::time_point{std::chrono::seconds{1'750'000'000}};

    kh::CodexTailParseStats stats;
    const kh::CodexTailInfo info = kh::parseCodexTail(text, now, &stats);
    if (stats.skipped > stats.lines) __builtin_trap();
    if (static_cast<std::size_t>(info.turnCountInWindow) > stats.lines) __builtin_trap();
    if (info.phase.is(kh::SessionPhase::Kind::waitingForApproval) && !info.phase.permission())
        __builtin_trap();
    if (info.totalInput && *info.totalInput < 0) __builtin_trap();  // floored at zero
    if (info.contextTokens && *info.contextTokens < 1) __builtin_trap();

    const auto firstLine = text.substr(0, text.find('\n'));
    if (const auto meta = kh::parseCodexRolloutMeta(firstLine, "rollout-x.jsonl")) {
        if (!meta->sessionKey.ends_with(meta->uuid) || meta->uuid.empty()) __builtin_trap();
    }
    for (const auto& [id, title] : kh::CodexTitleIndex::parse(text))
        if (id.empty() || title.empty()) __builtin_trap();
    return 0;
}
