#pragma once
// The status tab's session cards as a screen reader finds them, for the tests of the real agents
// (agent_run.h): the cards read from the accessibility tree, the card of a session's folder, the
// tab scrolled to its cards, and the general page's agent integration switch turned by a click.

#include <QElapsedTimer>
#include <QStringList>
#include <QTest>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/agents/agent_run.h"

namespace kh::test {

inline bool inside(const ShownObject& inner, const ShownObject& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// One session card as the screen reader finds it: the panel, its title, its meta line (which
// starts with the session's folder), its request box and buttons when it holds one.
struct Card {
    ShownObject panel, title;
    std::optional<ShownObject> meta, box, allow, deny;
};

// The cards of the tab, from the tree as the screen reader walks it: a card is a panel followed
// by the heading of its name (its title); what follows it up to the next card is its own (the
// meta line, which starts with the session's folder, and the request's box named "请求使用 …"
// with its buttons). The geometry is not used for this: a box drawn over another card still
// belongs to its own.
inline std::vector<Card> cardsOf(const std::vector<ShownObject>& shown) {
    std::vector<Card> cards;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const ShownObject& o = shown[i];
        const bool isPanel = o.role == QLatin1String("panel");
        if (isPanel && !o.name.isEmpty() && i + 1 < shown.size() &&
            shown[i + 1].role == QLatin1String("heading") && shown[i + 1].name == o.name) {
            cards.push_back({o, shown[i + 1], {}, {}, {}, {}});
            ++i;
            continue;
        }
        if (cards.empty()) continue;
        Card& owner = cards.back();
        if (isPanel && o.name.startsWith(QStringLiteral("请求使用"))) owner.box = o;
        if (o.role == QLatin1String("push button") && o.name == QStringLiteral("允许")) owner.allow = o;
        if (o.role == QLatin1String("push button") && o.name == QStringLiteral("拒绝")) owner.deny = o;
        if (o.role == QLatin1String("label") && o.name.startsWith(QStringLiteral("~/")) && !owner.meta)
            owner.meta = o;
    }
    return cards;
}

inline QString box(const ShownObject& o) {
    return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6")
        .arg(o.role, o.name.left(40))
        .arg(o.x)
        .arg(o.y)
        .arg(o.width)
        .arg(o.height);
}
// Each card's parts with their places (for failure messages).
inline std::string placesOf(const std::vector<Card>& cards) {
    QStringList lines;
    for (const Card& c : cards) {
        lines << box(c.panel) << QStringLiteral("  ") + box(c.title);
        for (const auto* part : {&c.meta, &c.box, &c.allow, &c.deny})
            if (*part) lines << QStringLiteral("  ") + box(**part);
    }
    return lines.join('\n').toStdString();
}

// The card whose meta line starts with the folder "~/<folder>".
inline const Card* cardFor(const std::vector<Card>& cards, const QString& folder) {
    const QString cwd = QStringLiteral("~/") + folder;
    for (const Card& c : cards)
        if (c.meta && (c.meta->name == cwd || c.meta->name.startsWith(cwd + QStringLiteral("，")))) return &c;
    return nullptr;
}

// Whether the card of `folder` holds a request with both its buttons.
inline bool holds(const std::vector<Card>& cards, const QString& folder) {
    const Card* c = cardFor(cards, folder);
    return c && c->box && c->allow && c->deny;
}

// The cards as the window shows them. They are below the usage section, so the tab is scrolled to
// its end first, as a user does (the pointer at the column's left margin, over no card; no --sync,
// which waits for a motion that never comes when the pointer is there already).
inline std::vector<Card> cardsNow(AgentRun& run, const DesktopSession& desktop, bool scroll = true) {
    for (const ShownObject& o : scroll ? run.app().shown() : std::vector<ShownObject>()) {
        if (o.role != QLatin1String("frame")) continue;
        desktop.xdotool({"mousemove", QString::number(o.x + 3), QString::number(o.centreY()), "click",
                         "--repeat", "30", "--delay", "5", "5"});
        QTest::qWait(150);
        break;
    }
    return cardsOf(run.app().shown());
}

// The general page's switch "AI 助手用量统计" turned to `on` by a click, as a user does, and the
// status tab shown again. Empty when done, else what went wrong.
inline std::string turnAgentSwitch(AgentRun& run, bool on) {
    DesktopApp& app = run.app();
    const auto clickNamed = [&](const QString& name) {
        auto o = app.waitFor(named(name));
        if (o) app.click(*o);
        return o.has_value();
    };
    if (!clickNamed(QStringLiteral("设置"))) return "no settings tab";
    if (!clickNamed(QStringLiteral("通用"))) return "no general page";
    auto toggle = app.waitFor(named(QStringLiteral("AI 助手用量统计")));
    if (!toggle) return "no agent integration switch";
    if (toggle->has(QStringLiteral("checked")) != on) app.click(*toggle);
    const bool turned = QTest::qWaitFor(
        [&] {
            const auto now = app.waitFor(named(QStringLiteral("AI 助手用量统计")), 2000);
            return now && now->has(QStringLiteral("checked")) == on;
        },
        20000);
    return turned ? std::string() : "the switch did not turn";
}

}  // namespace kh::test
