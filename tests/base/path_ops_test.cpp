// Path-level queries on a real folder: what a path is, folder creation over what may already be
// there, listings, link targets, real paths and process probes (this process, a reaped child and
// ids that name groups rather than processes).
#include "base/path_ops.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;

TEST(PathOps, PathInfoNamesWhatIsThereWithoutFollowingAFinalLink) {
    test::TempDir dir;
    const fs::path d = dir.path();
    std::ofstream(d / "file") << "12345";
    fs::create_directory(d / "folder");
    fs::create_symlink(d / "file", d / "link");
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (d / "sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
    using T = PathInfo::Type;
    EXPECT_EQ(pathInfo(d / "file").type, T::regular);
    EXPECT_EQ(pathInfo(d / "file").size, 5u);
    EXPECT_EQ(pathInfo(d / "file").uid, currentUserId());
    EXPECT_EQ(pathInfo(d / "folder").type, T::directory);
    EXPECT_EQ(pathInfo(d / "link").type, T::symlink);
    EXPECT_EQ(pathInfo(d / "link", true).type, T::regular);
    EXPECT_EQ(pathInfo(d / "sock").type, T::socket);
    EXPECT_EQ(pathInfo(d / "none").type, T::missing);
    EXPECT_EQ(pathInfo(d / "none").errorNumber, ENOENT);

    ASSERT_TRUE(setFileMode(d / "file", 0755));
    EXPECT_EQ(pathInfo(d / "file").mode, 0755u);
    EXPECT_FALSE(setFileMode(d / "none", 0600));
}

TEST(PathOps, MakeDirectoryAcceptsAFolderThereButNothingElse) {
    test::TempDir dir;
    const fs::path d = dir.path();
    EXPECT_TRUE(makeDirectory(d / "new", 0700));
    EXPECT_EQ(pathInfo(d / "new").mode, 0700u);
    EXPECT_TRUE(makeDirectory(d / "new"));  // already a folder
    std::ofstream(d / "file") << "x";
    EXPECT_FALSE(makeDirectory(d / "file"));
    EXPECT_EQ(errno, EEXIST);
    fs::create_symlink(d / "new", d / "link");
    EXPECT_FALSE(makeDirectory(d / "link"));  // a link to a folder is not a folder here
    EXPECT_FALSE(makeDirectory(d / "missing" / "child"));
    EXPECT_EQ(errno, ENOENT);
}

TEST(PathOps, ListingsLinksAndRealPaths) {
    test::TempDir dir;
    const fs::path d = dir.path();
    std::ofstream(d / "a") << "x";
    fs::create_directory(d / "b");
    fs::create_symlink("a", d / "c");
    auto names = listDirectoryNames(d);
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(listDirectoryNames(d / "a"));
    EXPECT_FALSE(listDirectoryNames(d / "none"));

    EXPECT_EQ(readLinkTarget(d / "c"), "a");
    EXPECT_FALSE(readLinkTarget(d / "a"));
    const auto real = resolvedRealPath((d / "b" / ".." / "c").string());
    ASSERT_TRUE(real);
    EXPECT_EQ(*real, fs::canonical(d / "a").string());
    EXPECT_FALSE(resolvedRealPath((d / "none").string()));
}

TEST(PathOps, ProcessProbes) {
    EXPECT_TRUE(canSignalProcess(currentProcessId()));
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(canSignalProcess(child));  // reaped
    // Zero and negative ids name process groups or every process, never one process.
    for (const std::int64_t id :
         {std::int64_t{0}, std::int64_t{-1}, -std::int64_t{currentProcessId()}, std::int64_t{INT_MAX} + 1})
        EXPECT_FALSE(canSignalProcess(id)) << id;
}

}  // namespace
}  // namespace kh
