#pragma once
// The rule for the files the application keeps, checked on one store as a user meets it: a file
// that cannot be read, is too large or does not decode is never written over. The store is given
// a folder holding its damaged file, loads it and saves once; then its file must still hold the
// user's bytes, or those bytes must be found moved aside under a name that says why, and the
// problem must have been reported for the user (OwnedFileProblems).
//
//   const test::OwnedStore store{"DailyTokens", "usage-daily-tokens.json", 16u << 20, "{\"buckets\":{}}",
//                                [](const fs::path& folder) { ... load, change, save ... }};
//   test::checkOwnedStore(store, test::Damage::undecodable);

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/owned_file.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace kh::test {

// Runs `body` as a user who cannot read a file of mode 000: as uid 65534 in a child process when
// the tests run as root (root reads everything), else in this process. True when it returned true.
inline bool asReader(const std::function<bool()>& body) {
    if (::geteuid() != 0) return body();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives `path` to the user asReader runs as (when the tests run as root).
inline void handToReader(const std::filesystem::path& path) {
    if (::geteuid() == 0) {
        EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
    }
}

enum class Damage { unreadable, tooLarge, undecodable };

inline const char* damageName(Damage d) {
    switch (d) {
        case Damage::unreadable:
            return "Unreadable";
        case Damage::tooLarge:
            return "TooLarge";
        case Damage::undecodable:
            return "Undecodable";
    }
    return "";
}

struct OwnedStore {
    const char* name;
    std::string fileName;     // the store's file, directly in the folder `loadAndSave` is given
    std::size_t maxBytes;     // the largest file the store reads
    std::string undecodable;  // bytes it reads but cannot decode
    // Loads the store over `folder`, then makes it save. Runs in a child process for the
    // unreadable case, so it must not use gtest assertions.
    std::function<void(const std::filesystem::path& folder)> loadAndSave;
    bool leavesTooLarge = false;  // a file too large stays where it is (else it is moved aside)
};

// The entries of `folder` whose name starts with "<fileName>." (moved-aside copies).
inline std::vector<std::filesystem::path> movedAside(const std::filesystem::path& folder,
                                                     const std::string& fileName) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(fileName + ".", 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Whether `path` holds `size` bytes starting with `start` (a file too large is not read whole).
inline bool holds(const std::filesystem::path& path, const std::string& start, std::uintmax_t size) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) != size || ec) return false;
    std::ifstream in(path, std::ios::binary);
    std::string head(start.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return in && head == start;
}

inline bool reported(const std::filesystem::path& file, OwnedFileProblem::Kind kind, bool moved) {
    for (const auto& p : OwnedFileProblems::all())
        if (p.file == file && p.kind == kind && p.movedTo.empty() != moved) return true;
    return false;
}

inline void checkOwnedStore(const OwnedStore& store, Damage damage) {
    using Kind = OwnedFileProblem::Kind;
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path folder = dir.path() / "store";
    const fs::path file = folder / store.fileName;
    const std::string original =
        damage == Damage::unreadable ? std::string("{\"made by the user\": true}") : store.undecodable;
    writeFile(file, original);
    std::uintmax_t size = original.size();
    if (damage == Damage::tooLarge) {
        size = store.maxBytes + 1;
        fs::resize_file(file, size);  // the user's bytes, then zeros
    }
    OwnedFileProblems::clearForTesting();
    if (damage == Damage::unreadable) {
        // The reader may write in the folder, so only the rule keeps the file from being replaced.
        ASSERT_EQ(::chmod(file.c_str(), 0), 0);
        handToReader(dir.path());
        handToReader(folder);
        handToReader(file);
        EXPECT_TRUE(asReader([&] {
            store.loadAndSave(folder);
            return reported(file, Kind::unreadable, false);
        })) << "the store wrote over the file or did not report it";
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    } else {
        store.loadAndSave(folder);
    }
    const bool stays = damage == Damage::unreadable || (damage == Damage::tooLarge && store.leavesTooLarge);
    if (stays) {
        EXPECT_TRUE(holds(file, original, size)) << "the file no longer holds the user's bytes";
        EXPECT_TRUE(movedAside(folder, store.fileName).empty());
        if (damage == Damage::tooLarge) {
            EXPECT_TRUE(reported(file, Kind::tooLarge, false));
        }
        return;
    }
    const auto aside = movedAside(folder, store.fileName);
    ASSERT_EQ(aside.size(), 1u) << "the user's bytes were not moved aside";
    const std::string tag = damage == Damage::tooLarge ? ".too-large-" : ".corrupt-";
    EXPECT_EQ(aside[0].filename().string().rfind(store.fileName + tag, 0), 0u) << aside[0];
    EXPECT_TRUE(holds(aside[0], original, size)) << "the moved file lost the user's bytes";
    EXPECT_TRUE(reported(file, damage == Damage::tooLarge ? Kind::tooLarge : Kind::undecodable, true));
}

// The cases of a table over stores and damages, for INSTANTIATE_TEST_SUITE_P.
struct OwnedStoreCase {
    const OwnedStore* store;
    Damage damage;
};

inline void PrintTo(const OwnedStoreCase& c, std::ostream* os) {
    *os << c.store->name << damageName(c.damage);
}

inline std::vector<OwnedStoreCase> ownedStoreCases(const std::vector<OwnedStore>& stores) {
    std::vector<OwnedStoreCase> out;
    for (const auto& s : stores)
        for (Damage d : {Damage::unreadable, Damage::tooLarge, Damage::undecodable})
            out.push_back({&s, d});
    return out;
}

inline std::string ownedStoreCaseName(const ::testing::TestParamInfo<OwnedStoreCase>& info) {
    return std::string(info.param.store->name) + damageName(info.param.damage);
}

}  // namespace kh::test
