// The Codex usage card of the wired application when Codex is signed in through ChatGPT: with no
// session that reported a plan, the card's badge names the plan the login's identity token
// carries; a token without one leaves the plain account badge.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QQuickItem>
#include <QQuickWindow>

#include <string>

#include "base/atomic_file.h"
#include "host_app_fixture.h"
#include "support/wait_until.h"
#include "ui/main/main_window_controller.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// Every item the window shows or holds, through the visual tree (pages are not QObject children).
void planItems(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    for (QQuickItem* child : item->childItems()) {
        if (name.isEmpty() || child->objectName() == name) out.push_back(child);
        planItems(child, name, out);
    }
}

QList<QQuickItem*> planItemsNamed(QQuickWindow* window, const QString& name) {
    QList<QQuickItem*> out;
    planItems(window->contentItem(), name, out);
    return out;
}

// An identity token as the ChatGPT login stores it (header, claims, signature; never verified).
std::string identityToken(const std::string& claims) {
    const auto part = [](const std::string& text) {
        return QByteArray::fromStdString(text)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    };
    return part(R"({"alg":"RS256","typ":"JWT"})") + "." + part(claims) + "." + part("signature");
}

// The badge text beside the card heading named `provider`; empty while no such card is shown.
QString badgeOf(QQuickWindow* window, const QString& provider) {
    for (QQuickItem* name : planItemsNamed(window, QStringLiteral("providerName"))) {
        if (name->property("text").toString() != provider || !name->isVisible()) continue;
        QQuickItem* row = name->parentItem();
        for (QQuickItem* badge : [&] {
                 QList<QQuickItem*> found;
                 planItems(row, QStringLiteral("badge"), found);
                 return found;
             }())
            if (badge->parentItem() && badge->parentItem()->isVisible())
                return badge->property("text").toString();
    }
    return {};
}

std::string dumpItems(QQuickWindow* window) {
    std::string out;
    for (QQuickItem* item : planItemsNamed(window, QString()))
        if (!item->objectName().isEmpty())
            out += item->objectName().toStdString() + "=" + item->property("text").toString().toStdString() +
                   (item->isVisible() ? "" : " (hidden)") + "\n";
    return out;
}

struct PlanCase {
    const char* name;
    const char* claims;
    const char* badge;
};

class CodexPlanApp : public test::HostAppTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(CodexPlanApp, TheCardNamesThePlanOfTheChatGPTLogin) {
    const std::string auth = R"({"auth_mode": "chatgpt", "OPENAI_API_KEY": null, "tokens": {"id_token": ")" +
                             identityToken(GetParam().claims) +
                             R"(", "access_token": "at", "refresh_token": "rt", "account_id": "acct-1"}})";
    std::filesystem::create_directories(home.file(".codex"));
    ASSERT_TRUE(writeFileAtomically(home.file(".codex/auth.json"), auth).ok);
    UITestFlags flags;
    flags.forcedInitialTabTag = 0;  // the status tab with its usage section
    makeApp(true, flags);
    app->start();
    spin();
    QQuickWindow* window = inside(*app).windowController()->window();
    ASSERT_NE(window, nullptr);
    QString badge;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            badge = badgeOf(window, QStringLiteral("Codex"));
            return badge == QString::fromUtf8(GetParam().badge);
        },
        20s))
        << badge.toStdString() << dumpItems(window);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodexPlanApp,
    ::testing::Values(
        PlanCase{"ProPlan", R"({"https://api.openai.com/auth": {"chatgpt_plan_type": "pro"}})", "Pro"},
        PlanCase{"TwoWordPlan", R"({"https://api.openai.com/auth": {"chatgpt_plan_type": "team plus"}})",
                 "Team Plus"},
        PlanCase{"NoPlanClaim", R"({"email": "a@example.com"})", "账号"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kh
