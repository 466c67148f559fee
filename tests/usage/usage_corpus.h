#pragma once
// A small generated history of both agents for the usage report tests: Claude Code transcripts
// with repeated records (in one file and across files), records without ids, torn and unfinished
// last lines, invalid UTF-8, fields of the wrong type, the synthetic model, unknown and absent
// models, "fast" usage, costs carried by records, cache-write splits, nested and hidden files; Codex
// rollout logs with per-turn and cumulative figures, models from the turn context, from the event
// and none at all, an unknown model, empty events and a torn last line. Times spread over the
// day edges of several time zones.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kh::test {

struct UsageCorpus {
    std::filesystem::path home;  // holds .claude/projects and .codex/sessions

    static std::string stamp(int day, int hour, int minute, int second, int millis = -1) {
        char buf[64];
        if (millis >= 0)
            std::snprintf(buf, sizeof buf, "2026-12-%02dT%02d:%02d:%02d.%03dZ", day, hour, minute, second,
                          millis);
        else
            std::snprintf(buf, sizeof buf, "2026-12-%02dT%02d:%02d:%02dZ", day, hour, minute, second);
        return buf;
    }

    static std::string claudeRecord(const std::string& time, const std::string& model, int in, int out,
                                    int cw, int cr, const std::string& messageId,
                                    const std::string& requestId, const std::string& extraUsage = {},
                                    const std::string& extraTop = {}) {
        std::string s = R"({"type":"assistant","timestamp":")" + time + "\"";
        if (!requestId.empty()) s += R"(,"requestId":")" + requestId + "\"";
        s += extraTop;
        s += R"(,"message":{)";
        if (!messageId.empty()) s += R"("id":")" + messageId + "\",";
        if (!model.empty()) s += R"("model":")" + model + "\",";
        s += R"("usage":{"input_tokens":)" + std::to_string(in) + R"(,"output_tokens":)" +
             std::to_string(out) + R"(,"cache_creation_input_tokens":)" + std::to_string(cw) +
             R"(,"cache_read_input_tokens":)" + std::to_string(cr) + extraUsage +
             R"(},"content":[{"type":"text","text":"ok"}]}})";
        return s;
    }

    static void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::filesystem::path claudeFile(const std::string& relative) const {
        return home / ".claude/projects" / relative;
    }
    std::filesystem::path codexFile(const std::string& relative) const {
        return home / ".codex/sessions" / relative;
    }

    // Claude Code: `sessions` generated sessions plus the hand-made edge cases.
    void writeClaude(int sessions, unsigned seed) const {
        std::mt19937 rng(seed);
        const char* models[] = {"claude-sonnet-4-20250514", "claude-opus-4-1-20250805",
                                "claude-haiku-4-5-20251001", "claude-sonnet-4-5-20250929"};
        std::vector<std::string> shared;  // records a later session repeats (a resumed session)
        for (int s = 0; s < sessions; ++s) {
            std::string text = R"({"type":"summary","summary":"session )" + std::to_string(s) + "\"}\n";
            const int records = 8 + int(rng() % 12);
            for (int i = 0; i < records; ++i) {
                const int day = 6 + int(rng() % 9);
                // Near the day edges of UTC, India (+5:30), Los Angeles (−8) and Chatham (+13:45).
                const int hours[] = {0, 8, 10, 18, 23, int(rng() % 24)};
                const std::string time = stamp(day, hours[rng() % 6], int(rng() % 60), int(rng() % 60),
                                               rng() % 4 == 0 ? -1 : int(rng() % 1000));
                const std::string id = std::to_string(s) + "-" + std::to_string(i);
                text += R"({"type":"user","timestamp":")" + time +
                        R"(","message":{"role":"user","content":"q"}})"
                        "\n";
                const std::string rec =
                    claudeRecord(time, models[rng() % 4], int(rng() % 5000), int(rng() % 3000),
                                 int(rng() % 20000), int(rng() % 150000), "msg_" + id, "req_" + id);
                text += rec + "\n";
                if (rng() % 5 == 0) text += rec + "\n";  // streamed again: counted once
                if (rng() % 7 == 0) shared.push_back(rec);
            }
            if (s % 3 == 1)
                for (const auto& rec : shared)
                    text += rec + "\n";  // a resumed session repeats earlier records
            const std::string project = "-home-u-proj-" + std::to_string(s % 3);
            write(claudeFile(project + "/session-" + std::to_string(s) + ".jsonl"), text);
        }
        const std::string p = "-home-u-edge/";
        std::string edge;
        edge += claudeRecord(stamp(10, 12, 0, 0, 0), "<synthetic>", 0, 0, 0, 0, "msg_syn", "req_syn") + "\n";
        edge +=
            claudeRecord(stamp(10, 12, 1, 0, 0), "my-local-model", 7, 3, 0, 0, "msg_unk", "req_unk") + "\n";
        edge += claudeRecord(stamp(10, 12, 2, 0, 0), "", 11, 4, 0, 0, "msg_nomodel", "req_nomodel") + "\n";
        // Without a request id: never de-duplicated.
        edge +=
            claudeRecord(stamp(11, 1, 0, 0, 0), "claude-haiku-4-5-20251001", 5, 5, 0, 0, "msg_noreq", "") +
            "\n";
        edge +=
            claudeRecord(stamp(11, 1, 0, 0, 0), "claude-haiku-4-5-20251001", 5, 5, 0, 0, "msg_noreq", "") +
            "\n";
        edge += claudeRecord(stamp(11, 2, 0, 0, 0), "claude-opus-4-6", 100, 50, 0, 0, "msg_fast", "req_fast",
                             R"(,"speed":"fast")") +
                "\n";
        edge += claudeRecord(stamp(11, 3, 0, 0, 0), "claude-sonnet-4-20250514", 10, 10, 0, 0, "msg_cost",
                             "req_cost", "", R"(,"costUSD":0.25)") +
                "\n";
        edge +=
            claudeRecord(
                stamp(11, 4, 0, 0, 0), "claude-sonnet-4-20250514", 10, 10, 300, 0, "msg_split", "req_split",
                R"(,"cache_creation":{"ephemeral_5m_input_tokens":300,"ephemeral_1h_input_tokens":0})") +
            "\n";
        // Wrong types and malformed lines: skipped by both.
        edge +=
            R"({"type":"assistant","timestamp":"2026-12-11T05:00:00.000Z","message":{"model":"claude-sonnet-4-20250514","usage":{"input_tokens":"9","output_tokens":1}}})"
            "\n";
        edge +=
            R"({"type":"assistant","timestamp":"2026-12-11 05:00:00","message":{"usage":{"input_tokens":9,"output_tokens":1}}})"
            "\n";
        edge +=
            R"({"type":"assistant","timestamp":"2026-12-11T05:00:00.000Z","message":{"model":null,"usage":{"input_tokens":9,"output_tokens":1}}})"
            "\n";
        edge += "{not json\n\n   \n";
        // Invalid UTF-8 inside a string: the tools read it as U+FFFD and count the record.
        edge += claudeRecord(stamp(12, 9, 0, 0, 0), "claude-haiku-4-5-20251001", 21, 1, 0, 0, "msg_\xff\xfe",
                             "req_bad_utf8") +
                "\n";
        // Old records before the window.
        edge += claudeRecord(stamp(1, 9, 0, 0, 0), "claude-haiku-4-5-20251001", 1000, 1, 0, 0, "msg_old",
                             "req_old") +
                "\n";
        // A whole last line without its line break.
        edge += claudeRecord(stamp(13, 9, 0, 0, 0), "claude-haiku-4-5-20251001", 33, 3, 0, 0, "msg_last",
                             "req_last");
        write(claudeFile(p + "edge.jsonl"), edge);
        // A writer in the middle of a line.
        write(claudeFile(p + "torn.jsonl"),
              claudeRecord(stamp(13, 10, 0, 0, 0), "claude-haiku-4-5-20251001", 44, 4, 0, 0, "msg_t1",
                           "req_t1") +
                  "\n" +
                  claudeRecord(stamp(13, 11, 0, 0, 0), "claude-haiku-4-5-20251001", 55, 5, 0, 0, "msg_t2",
                               "req_t2")
                      .substr(0, 90));
        // A subagent transcript in a nested folder; a hidden file and another extension are not read.
        write(claudeFile(p + "edge/subagents/agent-1.jsonl"),
              claudeRecord(stamp(12, 20, 0, 0, 0), "claude-sonnet-4-20250514", 66, 6, 0, 0, "msg_sub",
                           "req_sub") +
                  "\n");
        write(
            claudeFile(p + ".hidden.jsonl"),
            claudeRecord(stamp(12, 20, 0, 0, 0), "claude-sonnet-4-20250514", 77, 7, 0, 0, "msg_h", "req_h") +
                "\n");
        write(claudeFile(p + "notes.json"), claudeRecord(stamp(12, 20, 0, 0, 0), "claude-sonnet-4-20250514",
                                                         88, 8, 0, 0, "msg_n", "req_n") +
                                                "\n");
    }

    static std::string codexTokenCount(const std::string& time, const std::string& info) {
        return R"({"timestamp":")" + time +
               R"(","type":"event_msg","payload":{"type":"token_count","info":)" + info + "}}\n";
    }
    static std::string codexUsage(int in, int cached, int out, int reasoning, int total) {
        return R"({"input_tokens":)" + std::to_string(in) + R"(,"cached_input_tokens":)" +
               std::to_string(cached) + R"(,"output_tokens":)" + std::to_string(out) +
               R"(,"reasoning_output_tokens":)" + std::to_string(reasoning) + R"(,"total_tokens":)" +
               std::to_string(total) + "}";
    }

    void writeCodex(int sessions, unsigned seed) const {
        std::mt19937 rng(seed);
        const char* models[] = {"gpt-5", "gpt-5-codex", "gpt-5.1-codex", "my-oss-model"};
        for (int s = 0; s < sessions; ++s) {
            const int day = 6 + int(rng() % 9);
            std::string text = R"({"timestamp":")" + stamp(day, 0, 0, 0, 0) +
                               R"(","type":"session_meta","payload":{"id":"s)" + std::to_string(s) + "\"}}\n";
            const bool cumulativeOnly = s % 3 == 1;
            const bool noModel = s % 5 == 4;
            if (!noModel)
                text += R"({"timestamp":")" + stamp(day, 0, 0, 1, 0) +
                        R"(","type":"turn_context","payload":{"model":")" + models[rng() % 4] + "\"}}\n";
            int tin = 0, tcached = 0, tout = 0, treason = 0;
            const int events = 3 + int(rng() % 8);
            for (int i = 0; i < events; ++i) {
                const int in = int(rng() % 20000), cached = int(rng() % 15000), out = int(rng() % 3000),
                          reason = int(rng() % 500);
                tin += in;
                tcached += cached;
                tout += out;
                treason += reason;
                const int d = day + int(rng() % 2);
                const std::string time =
                    stamp(std::min(d, 14), int(rng() % 24), int(rng() % 60), int(rng() % 60), 0);
                std::string info =
                    R"({"total_token_usage":)" + codexUsage(tin, tcached, tout, treason, tin + tout);
                if (!cumulativeOnly)
                    info += R"(,"last_token_usage":)" + codexUsage(in, cached, out, reason, in + out);
                if (i == 2 && s % 4 == 0) info += R"(,"model":"gpt-5.1-codex")";
                info += "}";
                text += codexTokenCount(time, info);
                if (i == 1) text += codexTokenCount(time, info);  // the same totals again: nothing new
                if (i == 0 && !noModel && rng() % 2)
                    text += R"({"timestamp":")" + time + R"(","type":"turn_context","payload":{"model":")" +
                            models[rng() % 4] + "\"}}\n";
            }
            if (s % 4 == 3)
                text += codexTokenCount(stamp(day, 23, 59, 0, 0), R"({"last_token_usage":{"input_tok)");
            char rel[96];
            std::snprintf(rel, sizeof rel, "2026/12/%02d/rollout-2026-12-%02dT00-00-00-s%d.jsonl", day, day,
                          s);
            write(codexFile(rel), text);
        }
    }
};

}  // namespace kh::test
