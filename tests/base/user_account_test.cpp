// The password database entry of the user the tests run as, against getent(1).

#include "base/user_account.h"
#include "base/process_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kh {
namespace {

// "a:b::c" -> {"a", "b", "", "c"}; the text up to the first line feed.
std::vector<std::string> fieldsOf(const std::string& text) {
    const std::string line = text.substr(0, text.find('\n'));
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1)
        fields.push_back(line.substr(start, colon - start));
    fields.push_back(line.substr(start));
    return fields;
}

TEST(UserAccount, MatchesTheDatabaseEntryOfTheRealUser) {
    if (!findExecutable("getent") || !findExecutable("id")) GTEST_SKIP() << "getent or id is not installed";
    const auto uid = runProcess({"id", "-ru"});
    ASSERT_TRUE(uid.ok());
    const auto entry = runProcess({"getent", "passwd", uid.out.substr(0, uid.out.find('\n'))});
    const auto account = currentUserAccount();
    if (!entry.ok()) {
        EXPECT_FALSE(account);  // a user without an entry (as in some containers)
        return;
    }
    ASSERT_TRUE(account);
    const auto fields = fieldsOf(entry.out);  // name:password:uid:gid:gecos:home:shell
    ASSERT_EQ(fields.size(), 7u) << entry.out;
    EXPECT_EQ(account->home, fields[5]);
    EXPECT_EQ(account->shell, fields[6]);
}

}  // namespace
}  // namespace kh
