/*
 * Answers process queries by searching two public containers, which are independent: a pid may
 * have open files without being listed, and the reverse.
 */
#pragma once
// A process table the test fills.

#include <filesystem>
#include <map>

#include "platform/process_table.h"

namespace kh {

class FakeProcessTable final : public ProcessTable {
public:
    std::vector<ProcessInfo> processes;
    std::map<int, std::vector<OpenFile>> files;

    std::vector<ProcessInfo> list() override { return processes; }
    std::optional<ProcessInfo> process(int pid) override {
        for (const auto& p : processes)
            if (p.pid == pid) return p;
        return std::nullopt;
    }
    std::vector<ProcessInfo> findByName(const std::string& name) override {
        std::vector<ProcessInfo> out;
        for (const auto& p : processes) {
            // Compares only the last path component, so argv[0] "/opt/x/tool" matches "tool".
            const bool argvMatch =
                !p.argv.empty() && std::filesystem::path(p.argv.front()).filename() == name;
            // An empty name matches nothing, even a process whose own name is empty.
            if (!name.empty() && (p.name == name || argvMatch)) out.push_back(p);
        }
        return out;
    }
    std::vector<OpenFile> openFiles(int pid) override {
        auto it = files.find(pid);
        // An unknown pid looks the same as a process with no open files.
        return it == files.end() ? std::vector<OpenFile>{} : it->second;
    }
};

}  // namespace kh
