// The two number formats of the usage views, as tables, and under a comma-decimal locale made
// for the test (de_DE by localedef in a private LOCPATH): still a point, never the locale's comma.

#include <gtest/gtest.h>

#include <QProcess>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "support/temp_home.h"
#include "ui/usage/usage_format.h"

namespace kh {
namespace {

struct CompactCase {
    std::int64_t n;
    const char* text;
};
// The unit is picked from the unrounded number, so 999'999 stays in thousands and rounds to
// "1000.0K" instead of moving on to "1.00M". Negative numbers keep all their digits and get no
// unit. The int64 minimum is listed because it has no positive counterpart to negate into.
const CompactCase kCompact[] = {
    {0, "0"},
    {999, "999"},
    {-5, "-5"},
    {-1'500'000, "-1500000"},
    {1000, "1.0K"},
    {12'345, "12.3K"},
    {999'999, "1000.0K"},
    {1'000'000, "1.00M"},
    {2'350'000, "2.35M"},
    {999'999'999, "1000.00M"},
    {1'000'000'000, "1.00B"},
    {1'500'000'000, "1.50B"},
    {std::numeric_limits<std::int64_t>::max(), "9223372036.85B"},
    {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
};

struct CurrencyCase {
    double x;
    const char* text;
};
// Below 1000 an amount has two decimals; from 1000 on it is divided and gets one, as 123456.7 /
// 1000 = 123.4567 gives "$123.5K". NaN and infinity read as zero, and the minus sign follows the
// dollar sign.
const CurrencyCase kCurrency[] = {
    {0, "$0.00"},
    {12.3, "$12.30"},
    {999.99, "$999.99"},
    {-1, "$-1.00"},
    {1000, "$1.0K"},
    {1500, "$1.5K"},
    {123456.7, "$123.5K"},
    {0.005, "$0.01"},
    {std::numeric_limits<double>::quiet_NaN(), "$0.00"},
    {std::numeric_limits<double>::infinity(), "$0.00"},
};

// Uses EXPECT, so one wrong row does not hide the others; the streamed input names the row that
// failed.
void expectTables() {
    for (const CompactCase& c : kCompact)
        EXPECT_EQ(AIProviderQuotaCard::compact(c.n), c.text) << c.n;
    for (const CurrencyCase& c : kCurrency)
        EXPECT_EQ(AIProviderQuotaCard::currency(c.x), c.text) << c.x;
}

TEST(UsageFormatTest, Tables) {
    expectTables();
}

TEST(UsageFormatTest, ACommaDecimalLocaleChangesNothing) {
    test::TempDir dir;
    const QString target = QString::fromStdString((dir.path() / "de_DE.UTF-8").string());
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"),
                                                  QStringLiteral("-f"), QStringLiteral("UTF-8"), target});
    if (!localedef.waitForStarted()) GTEST_SKIP() << "localedef is missing";
    // Only tells that localedef ended within 60 seconds. A locale that was not built shows up
    // below, when setlocale returns null.
    ASSERT_TRUE(localedef.waitForFinished(60000));
    const char* old = std::getenv("LOCPATH");
    // Copied because setenv may invalidate the pointer getenv returned; afterwards `old` is only
    // tested for null.
    const std::string saved = old ? old : "";
    // glibc looks at LOCPATH when a locale is loaded, so this has to come before setlocale.
    setenv("LOCPATH", dir.path().c_str(), 1);
    const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    ASSERT_NE(set, nullptr) << "the test locale did not load";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
    EXPECT_STREQ(buffer, "1,5");  // the locale is really in force
    expectTables();
    EXPECT_EQ(AIProviderQuotaCard::compact(999'999), "1000.0K");
    EXPECT_EQ(AIProviderQuotaCard::compact(999'999'999), "1000.00M");
    EXPECT_EQ(AIProviderQuotaCard::currency(-1), "$-1.00");
    std::setlocale(LC_ALL, "C");
    if (old)
        setenv("LOCPATH", saved.c_str(), 1);
    else
        unsetenv("LOCPATH");
}

}  // namespace
}  // namespace kh
