// The pure rules of the application update: which release addresses are fetched, what a checksum
// file must hold, and when the automatic check is due.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "updates/app_install_hint.h"
#include "updates/app_release_address.h"
#include "updates/app_release_checksum.h"
#include "updates/app_update_schedule.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// Runs the update rules on fixed inputs, with the origin and the current time passed in as
// arguments, so no case depends on a network or on the clock. The address cases share this origin.
// Its explicit port has to reappear in each resolved address, and it ends without a slash because
// the paths under test bring their own.
constexpr const char* kOrigin = "https://updates.example.com:8443";

TEST(AppReleaseAddress, ReleasePathResolvesAgainstTheHostWithItsQueryKept) {
    const auto plain = trustedReleaseAddress(kOrigin, "/releases/x.tar.gz");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->fileUrl, "https://updates.example.com:8443/releases/x.tar.gz");
    EXPECT_EQ(plain->checksumUrl, "https://updates.example.com:8443/releases/x.tar.gz.sha256");
    EXPECT_EQ(plain->extension, ".tar.gz");

    // The fragment is dropped but the query stays byte for byte. The checksum suffix goes on the
    // path, before the question mark; appended to the whole address it would end up inside the t
    // parameter. An encoded slash is accepted here because it stands in the query, while the same
    // escape in the path is refused below.
    const auto query =
        trustedReleaseAddress(kOrigin, "/releases/1.4/KestreliaHost_1.4.0_amd64.deb?sig=a%2Fb&t=1#frag");
    ASSERT_TRUE(query);
    EXPECT_EQ(query->fileUrl,
              "https://updates.example.com:8443/releases/1.4/KestreliaHost_1.4.0_amd64.deb?sig=a%2Fb&t=1");
    EXPECT_EQ(
        query->checksumUrl,
        "https://updates.example.com:8443/releases/1.4/KestreliaHost_1.4.0_amd64.deb.sha256?sig=a%2Fb&t=1");
    EXPECT_EQ(query->extension, ".deb");
}

TEST(AppReleaseAddress, EverythingButAPlainReleasePathIsRefused) {
    // Beyond the entries that name a scheme or host, the list covers paths outside the release
    // directory, dot segments both plain and percent-encoded, encoded separators, broken escapes,
    // raw spaces, backslashes and non-ASCII bytes, and file names whose ending is not accepted.
    // The ending is case-sensitive, needs a name in front of it and may not be spelled with an
    // encoded dot.
    const char* refused[] = {
        "https://updates.example.com/releases/x.tar.gz",  // a scheme
        "http:/releases/x.tar.gz",                        // a scheme without a host
        "//updates.example.com/releases/x.tar.gz",        // a host
        "//updates.example.com:8443/releases/x.tar.gz",   // a host and a port
        "updates.example.com:8443/releases/x.tar.gz",     // reads as a scheme
        "/releases",
        "/releases/",
        "/releasesx/x.tar.gz",
        "/firmware/tonewand/x.tar.gz",
        "releases/x.tar.gz",
        "/releases/../x.tar.gz",
        "/releases/a/../../x.tar.gz",
        "/releases/./x.tar.gz",
        "/releases/%2e%2e/x.tar.gz",
        "/releases/%2E%2e/x.tar.gz",
        "/releases/.%2e/x.tar.gz",
        "/releases/a%2f..%2fx.tar.gz",
        "/releases/a%5cx.tar.gz",
        "/releases/x%00.tar.gz",
        "/releases//x.tar.gz",
        "/releases/x.tar.g%",
        "/releases/x%zz.tar.gz",
        "/releases/x y.tar.gz",
        "/releases/x\\y.tar.gz",
        "/releases/\xe6\x96\x87.tar.gz",
        "/releases/x.exe",
        "/releases/x.dmg",
        "/releases/x.AppImage",
        "/releases/x.tar.gz.sh",
        "/releases/x.TAR.GZ",
        "/releases/.tar.gz",
        "/releases/.deb",
        "/releases/x%2edeb",
        "/releases/e%2e%2edeb",
        "/releases/x.tar%2egz",
        "",
    };
    for (const char* reference : refused)
        EXPECT_FALSE(trustedReleaseAddress(kOrigin, reference)) << reference;
}

TEST(AppReleaseAddress, FileNamesCarryTheVersionAndTheArtifactKind) {
    const AppVersion v = *AppVersion::parse("1.4.0");
    EXPECT_EQ(appReleaseFileName(v, ".tar.gz"), "KestreliaHost-v1.4.0.tar.gz");
    EXPECT_EQ(appReleaseStagingName(v, ".tar.gz"), "KestreliaHost-v1.4.0.tar.gz.tmp");
    // The name is built from the parsed version, not from its text: the plus sign and the leading
    // zero vanish, and two components stay two instead of being padded to 1.2.0.
    EXPECT_EQ(appReleaseFileName(*AppVersion::parse("+01.2"), ".deb"), "KestreliaHost-v1.2.deb");
}

TEST(AppReleaseChecksum, FirstTokenMustBeSixtyFourHexDigits) {
    const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    std::string upper = digest;
    // The cast matters because std::toupper is undefined for negative char values; digits pass
    // through unchanged.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string body;
        std::optional<std::string> expected;
    };
    // The last two bodies straddle the size limit: 64 digits, two spaces and limit minus 66
    // letters fill it exactly, and one more letter gets the whole body refused although its first
    // token is valid.
    const Case cases[] = {
        {digest + "  KestreliaHost-v1.4.0.tar.gz\n", digest},  // sha256sum's form
        {upper + "  KestreliaHost-v1.4.0.tar.gz\n", upper},    // upper case kept as it is
        {"\n\t  " + digest, digest},                           // leading separators skipped
        {digest + "\tname", digest},
        {digest + "\r\n", std::nullopt},  // the carriage return belongs to the token
        {digest.substr(1), std::nullopt},
        {digest + "0", std::nullopt},
        {digest.substr(1) + "g", std::nullopt},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {std::string("\xff\xfe") + digest, std::nullopt},  // not UTF-8
        {digest + "  " + std::string(kMaxChecksumBodyBytes - 66, 'a'), digest},
        {digest + "  " + std::string(kMaxChecksumBodyBytes - 65, 'a'), std::nullopt},  // over 4 KiB
    };
    for (const Case& c : cases)
        EXPECT_EQ(expectedSha256(c.body), c.expected) << c.body.substr(0, 80);
    // Comparison ignores case, which is why the parser can hand back an upper-case digest
    // untouched.
    EXPECT_TRUE(checksumMatches(digest, upper));
    // Still 64 digits, but shifted by one, so the contents decide here; the next case differs in
    // length.
    EXPECT_FALSE(checksumMatches(digest, digest.substr(1) + "0"));
    EXPECT_FALSE(checksumMatches(digest, digest.substr(1)));
}

TEST(AppUpdateSchedule, OnceADayFromTheStoredStartAndNotBeforeADayAfterAFutureDate) {
    const auto now = std::chrono::system_clock::time_point{std::chrono::seconds{1'750'000'000}};
    EXPECT_TRUE(automaticCheckDue(std::nullopt, now));
    // A stored value that is not a string, or not a readable date, counts as no date at all, so
    // damaged settings cannot switch the check off.
    EXPECT_TRUE(automaticCheckDue(nlohmann::json(12345), now));
    EXPECT_TRUE(automaticCheckDue(nlohmann::json("yesterday"), now));
    EXPECT_FALSE(automaticCheckDue(checkDateValue(now), now));
    EXPECT_FALSE(automaticCheckDue(checkDateValue(now - 86'399s), now));
    EXPECT_TRUE(automaticCheckDue(checkDateValue(now - 86'400s), now));
    // A future date is honoured, not discarded as invalid. Stored 30 days ahead, it holds the
    // check back until day 31, to the millisecond.
    EXPECT_FALSE(automaticCheckDue(checkDateValue(now + 1s), now));
    EXPECT_FALSE(automaticCheckDue(checkDateValue(now + 86'400s * 30), now));
    EXPECT_FALSE(automaticCheckDue(checkDateValue(now + 86'400s * 30), now + 86'400s * 31 - 1ms));
    EXPECT_TRUE(automaticCheckDue(checkDateValue(now + 86'400s * 30), now + 86'400s * 31));
    // Milliseconds survive the stored form, so the day is measured exactly.
    const auto odd = now - 86'400s + 1ms;
    // Only 86,399.999 seconds have passed. If storing cut the date to whole seconds, it would read
    // as a full day and the check would be due.
    EXPECT_FALSE(automaticCheckDue(checkDateValue(odd), now));
}

TEST(AppInstallHint, InstallKindFromTheBuildSetting) {
    EXPECT_EQ(installKindFromText("deb"), AppInstallKind::debianPackage);
    EXPECT_EQ(installKindFromText("source"), AppInstallKind::source);
    EXPECT_EQ(installKindFromText(""), AppInstallKind::source);
}

}  // namespace
}  // namespace kh
