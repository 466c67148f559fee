/*
 * Feeds encoded device numbers to ttyName and compares the text it returns with the expected
 * terminal name. A table of fixed numbers covers the chosen encodings without touching the system,
 * and a pseudo-terminal opened at run time then checks the same function against the path the C
 * library reports for it.
 */
#include "base/tty_name.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kh {
namespace {

struct TtyCase {
    // Becomes the suffix of the generated test's name, so it must be unique and hold only letters
    // and digits.
    const char* name;
    std::uint64_t ttyNr;
    const char* expected;
};

class TtyNameTest : public ::testing::TestWithParam<TtyCase> {};

TEST_P(TtyNameTest, NamesTheTerminalAsPsDoes) {
    EXPECT_EQ(ttyName(GetParam().ttyNr), GetParam().expected);
}

// tty_nr = (minor & 0xff) | (major << 8) | ((minor & ~0xff) << 12).
INSTANTIATE_TEST_SUITE_P(Cases, TtyNameTest,
                         ::testing::Values(TtyCase{"none", 0, "?"}, TtyCase{"firstPty", 136u << 8, "pts/0"},
                                           TtyCase{"pty7", (136u << 8) | 7, "pts/7"},
                                           // pts/300: major 137, minor 44.
                                           TtyCase{"ptyInSecondMajor", (137u << 8) | 44, "pts/300"},
                                           // A minor above 255 keeps its high bits apart.
                                           TtyCase{"ptyWithHighMinor", (136u << 8) | 0x70 | (0x1100u << 12),
                                                   "pts/4464"},
                                           TtyCase{"console1", (4u << 8) | 1, "tty1"},
                                           TtyCase{"serialIsNotAConsole", (4u << 8) | 64, "4:64"},
                                           TtyCase{"otherDevice", (5u << 8) | 1, "5:1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pseudo-terminal made here: its device number names it as /dev/pts does.
TEST(TtyNameTest, AgreesWithARealPseudoTerminal) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname may return a static buffer, so the path is copied at once.
    const std::string path = ::ptsname(master);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_rdev is the device the node stands for; st_dev would be the file system holding it.
    EXPECT_EQ("/dev/" + ttyName(static_cast<std::uint64_t>(st.st_rdev)), path);
    ::close(master);
}

}  // namespace
}  // namespace kh
