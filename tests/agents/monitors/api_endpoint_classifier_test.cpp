// Endpoint badges from base URLs, and the base URL read from Codex's config.toml.

#include "agents/monitors/api_endpoint_classifier.h"
#include "l10n/app_l10n.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace APIEndpointClassifier;

// Checks how a base URL becomes a badge and a full URL, which hosts count as local, and how the
// URL is found in a Codex config.toml. Expected badges are put together by local() and relay()
// through the same translation lookup that the application offers, so they hold in whichever
// language is active. The file tests share one temporary config that each write replaces. The last
// test sets modification times itself, because they decide whether a cached classification is used
// again.
std::string local(const std::string& shown) {
    return AppL10n::tr("API·本地中转") + " " + shown;
}
std::string relay(const std::string& shown) {
    return AppL10n::tr("API·中转") + " " + shown;
}

TEST(EndpointClassifier, BadgesForBaseURLs) {
    // The full URL is the trimmed input with its port and path intact. It is absent where the
    // badge is the plain "API".
    struct Case {
        std::optional<std::string> url;
        std::string badge;
        std::optional<std::string> full;
    };
    // The rows pin down several edges. A port is hidden when it is the scheme's default, so 443
    // disappears under https but stays under http. A vendor domain matches at a dot, which makes
    // notanthropic.com a relay. Brackets around an IPv6 host are dropped in the badge, and
    // "10.example.com" counts as local although it is a name and not an address.
    const Case cases[] = {
        {std::nullopt, "API", std::nullopt},
        {"  \n", "API", std::nullopt},
        {"https://api.openai.com/v1", "API", std::nullopt},
        {"https://eu.api.anthropic.com", "API", std::nullopt},
        {"https://API.Anthropic.com/", "API", std::nullopt},
        {"https://notanthropic.com/v1", relay("notanthropic.com"), "https://notanthropic.com/v1"},
        {" http://localhost:8080/v1/chat \n", local("localhost:8080"), "http://localhost:8080/v1/chat"},
        {"https://relay.example.com:443/v1", relay("relay.example.com"), "https://relay.example.com:443/v1"},
        {"http://relay.example.com:443/v1", relay("relay.example.com:443"),
         "http://relay.example.com:443/v1"},
        {"http://relay.example.com:80", relay("relay.example.com"), "http://relay.example.com:80"},
        {"relay.example.com:8443", relay("relay.example.com:8443"), "relay.example.com:8443"},
        {"http://172.20.1.5", local("172.20.1.5"), "http://172.20.1.5"},
        {"http://172.32.0.1", relay("172.32.0.1"), "http://172.32.0.1"},
        {"192.168.1.9:3000", local("192.168.1.9:3000"), "192.168.1.9:3000"},
        {"http://127.0.0.2:9000", relay("127.0.0.2:9000"), "http://127.0.0.2:9000"},
        {"http://[::1]:9000", local("::1:9000"), "http://[::1]:9000"},
        {"http://printer.local", local("printer.local"), "http://printer.local"},
        {"http://10.example.com", local("10.example.com"), "http://10.example.com"},
    };
    for (const auto& c : cases) {
        const auto got = classify(c.url);
        EXPECT_EQ(got.badgeText, c.badge) << c.url.value_or("(none)");
        EXPECT_EQ(got.fullURL, c.full) << c.url.value_or("(none)");
    }
    // Without a host there is nothing to shorten, so the badge shows the whole text and the full
    // URL repeats it.
    const auto hostless = classify("/just/a/path");
    EXPECT_EQ(hostless.badgeText, AppL10n::tr("API·中转 %@", std::string("/just/a/path")));
    EXPECT_EQ(hostless.fullURL, "/just/a/path");
}

TEST(EndpointClassifier, PrivateRanges) {
    EXPECT_TRUE(isLocalOrPrivate("fd00::1"));
    EXPECT_TRUE(isLocalOrPrivate("fe80::1"));
    EXPECT_FALSE(isLocalOrPrivate("fdexample.com"));  // no ":": a host name
    // The second number of a 172 address must lie between 16 and 31. Both ends are tested, 15
    // falls just below, and a part that is not a number is simply not private.
    EXPECT_TRUE(isLocalOrPrivate("172.16.0.1"));
    EXPECT_TRUE(isLocalOrPrivate("172.31.255.1"));
    EXPECT_FALSE(isLocalOrPrivate("172.15.0.1"));
    EXPECT_FALSE(isLocalOrPrivate("172.x.0.1"));
    EXPECT_TRUE(isLocalOrPrivate("169.254.3.3"));
}

class CodexConfig : public ::testing::Test {
protected:
    fs::path write(const std::string& text) {
        // The temporary stream closes at the end of the statement, so the new text is on disk
        // before the returned path is read.
        std::ofstream(file_, std::ios::trunc) << text;
        return file_;
    }
    test::TempDir dir_;
    // Initialised from dir_, which must therefore stay declared above it.
    fs::path file_ = dir_.path() / "config.toml";
};

TEST_F(CodexConfig, BaseURLOfTheConfiguredProvider) {
    // Placed ahead of the configured provider's section, so taking the first base_url in the file
    // would give the wrong answer wherever the right section has one.
    const std::string earlier = "[model_providers.other]\nbase_url = \"https://other.example\"\n";
    // The keys are indented with spaces and a tab, which must not hide them.
    EXPECT_EQ(codexBaseURL(write(
                  "model_provider = \"relay\"\n" + earlier +
                  "[model_providers.relay]\n  name = \"x\"\n\tbase_url = \"http://localhost:8080/v1\"\n")),
              "http://localhost:8080/v1");
    // The section name is quoted and the equals sign has no spaces around it; both spellings must
    // still match the provider.
    EXPECT_EQ(codexBaseURL(write("model_provider = \"relay\"\n" + earlier +
                                 "[model_providers.\"relay\"]\nbase_url=\"https://quoted.example\"\n")),
              "https://quoted.example");
    // The provider's section has no base_url: the first one anywhere.
    EXPECT_EQ(codexBaseURL(write("model_provider = \"relay\"\n" + earlier +
                                 "[model_providers.relay]\nname = \"x\"\n")),
              "https://other.example");
    // A value in single quotes is not picked up, so the result is the same as for a file without
    // the key.
    EXPECT_EQ(codexBaseURL(write("base_url = 'https://single.example'\n")), std::nullopt);
    EXPECT_EQ(codexBaseURL(write("model = \"o4\"\n")), std::nullopt);
    EXPECT_EQ(codexBaseURL(dir_.path() / "missing.toml"), std::nullopt);
    EXPECT_EQ(codexBaseURL(write("base_url = \"\xff\xfe\"\n")), std::nullopt);  // not UTF-8
}

TEST_F(CodexConfig, ClassificationFollowsTheFileModificationTime) {
    write("base_url = \"http://localhost:1234\"\n");
    // An explicit time in the past makes the test independent of the clock resolution of the file
    // system.
    auto t = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(file_, t);
    EXPECT_EQ(codexClassification(file_).badgeText, local("localhost:1234"));

    // Same modification time: served from the cache even though the text changed.
    write("base_url = \"https://api.openai.com\"\n");
    // Writing has just changed the modification time, so it is put back to make the file look
    // untouched.
    fs::last_write_time(file_, t);
    EXPECT_EQ(codexClassification(file_).badgeText, local("localhost:1234"));

    // Five seconds more is enough to invalidate the cached result, and the text written earlier is
    // now read.
    fs::last_write_time(file_, t + std::chrono::seconds(5));
    EXPECT_EQ(codexClassification(file_).badgeText, "API");
    fs::remove(file_);
    // Once the file is gone, the plain result is returned and not the last cached one.
    EXPECT_EQ(codexClassification(file_), (APIEndpointClassification{"API", std::nullopt}));
}

}  // namespace
}  // namespace kh
