/*
 * Checks where updates come from and where they are kept. An address text is reduced to a
 * normalized HTTPS origin or refused; the setting goes through the same rule, and the manifest
 * address is built from the result. The storage directory and the application's own version text
 * are checked separately, because neither depends on the setting.
 */
#include "updates/update_host.h"

#include <gtest/gtest.h>

#include "base/settings.h"
#include "support/temp_home.h"
#include "updates/update_types.h"

namespace kh {
namespace {

TEST(UpdateHostTest, OriginForms) {
    struct Case {
        const char* text;
        std::optional<std::string> origin;
    };
    // Accepted forms are normalized so that equal hosts compare equal: the host is lowercased, a
    // lone trailing slash goes, and port 443 is dropped as the HTTPS default while 8443 stays. A
    // path, query, fragment or user name is refused, not cut off.
    const Case cases[] = {
        {"https://updates.example.com", "https://updates.example.com"},
        {"https://updates.example.com/", "https://updates.example.com"},
        {"https://Updates.Example.com:8443", "https://updates.example.com:8443"},
        {"https://127.0.0.1:4430", "https://127.0.0.1:4430"},
        {"https://updates.example.com:443", "https://updates.example.com"},
        {"http://updates.example.com", std::nullopt},
        {"https://updates.example.com/path", std::nullopt},
        {"https://updates.example.com/?q=1", std::nullopt},
        {"https://updates.example.com/#x", std::nullopt},
        {"https://user@updates.example.com", std::nullopt},
        {"https://", std::nullopt},
        {"updates.example.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateHost::parseOrigin(c.text), c.origin) << c.text;
}

TEST(UpdateHostTest, SettingOverridesTheBuiltInHost) {
    SettingsStore settings{std::filesystem::path{}};
    // The test build carries no built-in host: no address, so no request is ever made.
    ASSERT_EQ(UpdateHost::builtInOrigin(), "");
    EXPECT_FALSE(UpdateHost::origin(settings));
    EXPECT_FALSE(UpdateHost::compatibilityURL(settings));

    // The trailing slash is gone before the file name is appended, so the address below has no
    // double slash.
    settings.set(UpdateHost::kSettingKey, "https://updates.example.com/");
    EXPECT_EQ(UpdateHost::origin(settings), "https://updates.example.com");
    EXPECT_EQ(UpdateHost::compatibilityURL(settings), "https://updates.example.com/compatibility.json");

    // A setting that is not an HTTPS origin gives no host rather than some other address.
    settings.set(UpdateHost::kSettingKey, "http://updates.example.com");
    EXPECT_FALSE(UpdateHost::origin(settings));
    settings.set(UpdateHost::kSettingKey, "");
    EXPECT_FALSE(UpdateHost::origin(settings));
}

TEST(UpdateHostTest, UpdatesDirectoryFollowsXdgDataHome) {
    // This must exist before the call, since the expected path lies under the temporary home.
    // Asking for the directory does not create it.
    test::TempHome home;
    EXPECT_EQ(AppUpdateStorage::updatesDirectory(),
              home.path() / ".local/share" / "KestreliaHost" / "Updates");
    EXPECT_FALSE(std::filesystem::exists(AppUpdateStorage::updatesDirectory()));
}

TEST(UpdateHostTest, ApplicationVersionParses) {
    // The parser refuses suffixes such as "1.2.0-beta", so a build given such a version text fails
    // here.
    EXPECT_TRUE(AppVersion::parse(applicationVersionText())) << applicationVersionText();
}

}  // namespace
}  // namespace kh
