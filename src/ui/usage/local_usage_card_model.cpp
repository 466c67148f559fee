/*
 * Turns the day's local token counts into the texts, colours and lists that a usage card binds to.
 * reload() copies the manager's snapshot and state and the clock's time into members, and the
 * getters work from those copies alone. Today's agents with usage become entries_, which feeds the
 * header, rows, ring and shares; the spend rows and the trend come from the snapshot itself.
 * Pointer events meet in setHovered(), whose id the rows and arcs compare with their own. Both
 * reload() and setHovered() announce themselves through the one changed() signal, so bound
 * properties are read again together.
 */
#include "ui/usage/local_usage_card_model.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "ui/kit/theme.h"
#include "ui/usage/usage_charts.h"
#include "ui/usage/usage_format.h"
#include "ui/usage/usage_text.h"

namespace kh {

namespace {

// a + b without leaving the 64-bit range.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // An addition can only overflow when both operands have the same sign, so the sign of b tells
    // which end was passed: max + 1 gives max, min + -1 gives min.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// The same local time one calendar day earlier; `now` when the calendar cannot form it.
WallTime dayBefore(WallTime now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Steps by calendar day, not by 24 hours, because a day with a clock change lasts 23 or 25
    // hours. After a 23-hour Sunday, 24 hours before Monday 00:30 is Saturday 23:30, which would
    // skip Sunday.
    const QDateTime earlier = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).addDays(-1);
    if (!earlier.isValid()) return now;
    return WallTime(std::chrono::milliseconds(earlier.toMSecsSinceEpoch()));
}

// Matches without regard to case; an id that is not known is shown exactly as stored, not in lower
// case.
QString displayName(const std::string& id) {
    const std::string k = usage_text::lower(id);
    if (k == "claude") return QStringLiteral("Claude");
    if (k == "codex") return QStringLiteral("Codex");
    return toQString(id);
}

// "Claude：12K tokens，占 80%": one agent's row as a screen reader says it.
QString agentText(const QString& name, std::int64_t tokens, long long share) {
    // The percent sign travels inside the last argument, so the translated template needs no
    // literal one.
    return toQString(AppL10n::tr("%@：%@ tokens，占 %@", name.toStdString(),
                                 AIProviderQuotaCard::compact(tokens), std::to_string(share) + "%"));
}

// A missing cost means the price is unknown and is said in words, while a cost of 0.0 is printed
// as an amount. The token count follows in both cases.
QString spendValue(const std::optional<double>& cost, std::int64_t tokens) {
    const QString costText =
        cost ? toQString(AIProviderQuotaCard::currency(*cost)) : toQString(AppL10n::tr("价格不可用"));
    return costText + QStringLiteral(" · ") + toQString(AIProviderQuotaCard::compact(tokens)) +
           QStringLiteral(" tokens");
}

}  // namespace

// The manager may be null, and the card then has no snapshot. The clock is held by reference and
// must outlive the model. The closing reload() fills the members, so the getters have data before
// the manager's first signal.
LocalUsageCardModel::LocalUsageCardModel(LocalAIUsageManager* manager, Clock& clock, QObject* parent)
    : QObject(parent), manager_(manager), clock_(clock) {
    if (manager_) connect(manager_, &LocalAIUsageManager::changed, this, &LocalUsageCardModel::reload);
    reload();
}

void LocalUsageCardModel::reload() {
    // Read once and kept, so that today, yesterday, the 30-day figures and the spoken dates all
    // refer to the same instant. They move to a new day only at the next reload.
    now_ = clock_.now();
    snapshot_ = manager_ ? manager_->snapshot() : std::nullopt;
    state_ = manager_ ? manager_->state() : LocalAIUsageManager::State{};
    // Cleared up front because the blocks below are skipped without a snapshot or a record for
    // today; old figures would otherwise stay on the card. hovered_ is left alone, so a refresh
    // under a resting pointer keeps its highlight.
    today_.reset();
    entries_.clear();
    totalTokens_ = 0;
    unpriced_.clear();
    trend_.clear();
    if (snapshot_) {
        today_ = snapshot_->day(now_);
        trend_ = snapshot_->tokenTrend(now_, 30);
    }
    if (today_) {
        // Agents without tokens are dropped here. An empty entries_ therefore means no usage
        // today, which headerKind() and contentKind() rely on.
        for (const LocalAIUsageSnapshot::Agent& a : today_->agents)
            if (a.tokens > 0) entries_.push_back({a.id, a.tokens, a.unpricedModels});
        // Largest first; the stable sort keeps agents with equal counts in the snapshot's order.
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.tokens > b.tokens; });
        // The set names a model once even when several agents used it, and leaves the list sorted.
        std::set<std::string> names;
        for (const Entry& e : entries_) {
            totalTokens_ = saturatingAdd(totalTokens_, e.tokens);
            names.insert(e.unpricedModels.begin(), e.unpricedModels.end());
        }
        unpriced_.assign(names.begin(), names.end());
    }
    emit changed();
}

QColor LocalUsageCardModel::colorOf(const std::string& id) const {
    // Only the agent keys of the snapshot ("claude", "codex"); the provider key "cc" is not one.
    QColor c;
    // An id that finds no agent colour gets the neutral secondary one, so rows and arcs can be
    // drawn for unknown agents too.
    if (usage_text::lower(id) != "cc" && usage_text::agentColor(id, c)) return c;
    return Theme::instance().secondary();
}

// Each share is rounded on its own, so the shares need not add up to 100: counts of 1, 1 and 1
// give 33 each, and counts of 1 and 7 give 13 and 88.
long long LocalUsageCardModel::sharePercent(std::int64_t tokens) const {
    // On reals: a 64-bit total near the limit is not cut short first.
    double total = 0;
    for (const Entry& e : entries_)
        total += double(e.tokens);
    if (!(total >= 1)) return 0;
    return static_cast<long long>(std::round(double(tokens) / total * 100));
}

QString LocalUsageCardModel::title() const {
    return toQString(AppL10n::tr("今日本地统计"));
}

// A cost estimate wins. Without one, tokens used today make the header "unpriced", and with
// neither it stays empty.
QString LocalUsageCardModel::headerKind() const {
    if (today_ && today_->estimatedCost()) return QStringLiteral("cost");
    if (!entries_.empty()) return QStringLiteral("unpriced");
    return QStringLiteral("none");
}

// Tests the same conditions in the same order as headerKind(). Keep the two in step, because
// headerAccessibleText() picks its wording by the kind and then inserts this text.
QString LocalUsageCardModel::headerText() const {
    if (today_)
        if (const auto cost = today_->estimatedCost()) return toQString(AIProviderQuotaCard::currency(*cost));
    if (!entries_.empty()) return toQString(AppL10n::tr("价格不可用"));
    return {};
}

QString LocalUsageCardModel::headerHelp() const {
    return headerKind() == QStringLiteral("cost")
               ? toQString(AppL10n::tr("按公开 API 单价估算，不代表订阅账单"))
               : QString();
}

QString LocalUsageCardModel::contentKind() const {
    using Kind = LocalAIUsageManager::State::Kind;
    // Usage comes before the manager's state: while the snapshot has figures for today, they stay
    // on the card even if the state is loading or failed.
    if (!entries_.empty()) return QStringLiteral("usage");
    switch (state_.kind) {
        case Kind::idle:
        case Kind::loading:
            return QStringLiteral("loading");
        case Kind::available:
        case Kind::empty:
            return QStringLiteral("empty");
        case Kind::failed:
            break;
    }
    return QStringLiteral("failed");
}

QString LocalUsageCardModel::contentText() const {
    const QString kind = contentKind();
    if (kind == QStringLiteral("loading")) return toQString(AppL10n::tr("正在读取本地 AI 用量…"));
    if (kind == QStringLiteral("empty")) return toQString(AppL10n::tr("今天还没有本地 AI 用量记录"));
    // A failure shows the message carried by the manager's state; the "usage" kind needs no text
    // and gets an empty string.
    if (kind == QStringLiteral("failed")) return toQString(state_.message);
    return {};
}

QString LocalUsageCardModel::contentSymbol() const {
    const QString kind = contentKind();
    if (kind == QStringLiteral("empty")) return QStringLiteral("moon.zzz");
    if (kind == QStringLiteral("failed")) return QStringLiteral("exclamationmark.triangle");
    return {};
}

QVariantList LocalUsageCardModel::rows() const {
    QVariantList list;
    for (const Entry& e : entries_) {
        // hovered_ is tested before it is read, since it is empty while the pointer is elsewhere.
        // The id is compared, not the display name.
        const bool highlighted = hovered_ && *hovered_ == e.id;
        const QColor color = colorOf(e.id);
        list.push_back(QVariantMap{
            {QStringLiteral("agentId"), toQString(e.id)},
            {QStringLiteral("name"), displayName(e.id)},
            {QStringLiteral("color"), color},
            {QStringLiteral("tokensText"), toQString(AIProviderQuotaCard::compact(e.tokens))},
            {QStringLiteral("shareText"), QString::number(sharePercent(e.tokens)) + QLatin1Char('%')},
            {QStringLiteral("highlighted"), highlighted},
            {QStringLiteral("shareColor"), highlighted ? color : Theme::instance().primary()},
            {QStringLiteral("accessibleText"),
             agentText(displayName(e.id), e.tokens, sharePercent(e.tokens))},
        });
    }
    return list;
}

QVariantList LocalUsageCardModel::arcs() const {
    std::vector<usage_chart::RingSegment> segments;
    for (const Entry& e : entries_)
        segments.push_back({e.id, double(e.tokens)});
    QVariantList list;
    for (const usage_chart::RingArc& arc : usage_chart::ringArcs(segments)) {
        QColor color = colorOf(arc.id);
        double width = 12;
        // With no agent hovered, arcs are 12 wide and opaque. Otherwise the hovered one grows to
        // 14 and the others fade to 30% opacity.
        if (hovered_) {
            if (*hovered_ == arc.id)
                width = 14;
            else
                color.setAlphaF(0.3f);
        }
        list.push_back(QVariantMap{{QStringLiteral("start"), arc.start},
                                   {QStringLiteral("end"), arc.end},
                                   {QStringLiteral("color"), color},
                                   {QStringLiteral("width"), width}});
    }
    return list;
}

// Adds up the same segments that arcs() draws, so the figure in the middle belongs to the ring
// around it.
QString LocalUsageCardModel::centerText() const {
    std::vector<usage_chart::RingSegment> segments;
    for (const Entry& e : entries_)
        segments.push_back({e.id, double(e.tokens)});
    return toQString(AIProviderQuotaCard::compact(usage_chart::ringTotal(segments)));
}

// With a snapshot there are always three rows, in the order today, yesterday, last 30 days;
// without one the list is empty.
QVariantList LocalUsageCardModel::spendRows() const {
    QVariantList list;
    if (!snapshot_) return list;
    const auto row = [](QString label, QString value) {
        return QVariantMap{
            {QStringLiteral("label"), label},
            {QStringLiteral("valueText"), value},
            {QStringLiteral("accessibleText"),
             toQString(AppL10n::tr("%@：%@", label.toStdString(), value.toStdString()))},
        };
    };
    const LocalAIUsageSnapshot::Total today = snapshot_->total(now_, 1);
    list.push_back(row(toQString(AppL10n::tr("今日")), spendValue(today.cost, today.tokens)));
    std::int64_t yesterdayTokens = 0;
    // Starts at zero, not at "no value", so a yesterday without a record reads as zero cost and
    // zero tokens. The text for an unavailable price appears only when the day exists but has no
    // estimate.
    std::optional<double> yesterdayCost = 0.0;
    if (const auto yesterday = snapshot_->day(dayBefore(now_))) {
        for (const LocalAIUsageSnapshot::Agent& a : yesterday->agents)
            yesterdayTokens = saturatingAdd(yesterdayTokens, a.tokens);
        yesterdayCost = yesterday->estimatedCost();
    }
    list.push_back(row(toQString(AppL10n::tr("昨日")), spendValue(yesterdayCost, yesterdayTokens)));
    const LocalAIUsageSnapshot::Total month = snapshot_->total(now_, 30);
    list.push_back(row(toQString(AppL10n::tr("近30天")), spendValue(month.cost, month.tokens)));
    return list;
}

QString LocalUsageCardModel::trendTitle() const {
    return toQString(AppL10n::tr("用量趋势"));
}

QVariantList LocalUsageCardModel::trendValues() const {
    QVariantList list;
    for (double v : trend_)
        list.push_back(v);
    return list;
}

QVariantList LocalUsageCardModel::trendBars(double w, double h) const {
    QVariantList list;
    const QColor secondary = Theme::instance().secondary();
    for (const usage_chart::TrendBar& bar : usage_chart::trendBars(trend_, w, h)) {
        QColor color = secondary;
        // Bars that are not emphasised keep the same colour at half opacity.
        if (!bar.emphasised) color.setAlphaF(0.5f);
        list.push_back(QVariantMap{{QStringLiteral("x"), bar.x},
                                   {QStringLiteral("y"), bar.y},
                                   {QStringLiteral("width"), bar.width},
                                   {QStringLiteral("height"), bar.height},
                                   {QStringLiteral("radius"), bar.radius},
                                   {QStringLiteral("color"), color}});
    }
    return list;
}

QString LocalUsageCardModel::unpricedText() const {
    if (unpriced_.empty()) return {};
    std::string joined;
    // The separator goes in only once something has been joined, so two names give "a, b" with no
    // comma at either end.
    for (const std::string& m : unpriced_)
        joined += (joined.empty() ? "" : ", ") + m;
    return toQString(AppL10n::tr("以下模型价格不可用：%@", joined));
}

QString LocalUsageCardModel::footnote() const {
    return toQString(AppL10n::tr("费用为本地日志按公开 API 单价计算的估算值"));
}

QString LocalUsageCardModel::hoveredAgentId() const {
    return hovered_ ? toQString(*hovered_) : QString();
}

// A cost is wrapped in a sentence that says what the amount is; the unpriced text already explains
// itself, and an empty header stays silent.
QString LocalUsageCardModel::headerAccessibleText() const {
    if (headerKind() == QStringLiteral("cost"))
        return toQString(AppL10n::tr("今日估算费用 %@", headerText().toStdString()));
    return headerText();
}

QString LocalUsageCardModel::ringAccessibleText() const {
    if (entries_.empty()) return {};
    return toQString(AppL10n::tr("今日共 %@ tokens", centerText().toStdString()));
}

// Speaks the same phrase for each agent as its row does, in the same order.
QString LocalUsageCardModel::ringAccessibleDescription() const {
    QStringList parts;
    for (const Entry& e : entries_)
        parts << agentText(displayName(e.id), e.tokens, sharePercent(e.tokens));
    return parts.join(toQString(AppL10n::tr("，")));
}

QString LocalUsageCardModel::trendAccessibleText() const {
    // The trend ends today, one value a day, oldest first; only the days with usage are read out.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count();
    const QDate today = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date();
    QStringList days;
    // Signed on purpose, because the day offset below is negative: with 30 values, index 0 gives
    // -29 days and index 29 gives 0, today.
    const int count = int(trend_.size());
    for (int i = 0; i < count; ++i) {
        // Written as a negated comparison so that a NaN is skipped along with zero.
        if (!(trend_[std::size_t(i)] > 0)) continue;
        const QString date = today.addDays(i - (count - 1)).toString(QStringLiteral("M/d"));
        // Converting a double beyond the integer's range is undefined behaviour; 9e18 lies just
        // under the limit of about 9.22e18.
        const double value = std::min(trend_[std::size_t(i)], 9e18);  // stays inside 64 bits
        const std::string tokens = AIProviderQuotaCard::compact(static_cast<std::int64_t>(value)) + " tokens";
        days << toQString(AppL10n::tr("%@：%@", date.toStdString(), tokens));
    }
    if (days.isEmpty()) return toQString(AppL10n::tr("近 30 天没有用量记录"));
    return toQString(
        AppL10n::tr("近 30 天每日用量：%@", days.join(toQString(AppL10n::tr("，"))).toStdString()));
}

void LocalUsageCardModel::setHovered(std::optional<std::string> id) {
    if (hovered_ == id) return;  // the pointer moved within the same arc: nothing to repaint
    hovered_ = std::move(id);
    // This signal makes each bound property be read again, which is why the unchanged case returns
    // earlier.
    emit changed();
}

// Rebuilds the segments in the order arcs() uses, so the hit test sees the same arcs as the ring
// on screen.
void LocalUsageCardModel::hoverRing(double x, double y, double w, double h) {
    std::vector<usage_chart::RingSegment> segments;
    for (const Entry& e : entries_)
        segments.push_back({e.id, double(e.tokens)});
    setHovered(usage_chart::ringSegmentAt(usage_chart::ringArcs(segments), x, y, w, h));
}

void LocalUsageCardModel::leaveRing() {
    setHovered(std::nullopt);
}

// Expects the agentId of a row, not its name, because the highlight is matched against the entry's
// id.
void LocalUsageCardModel::hoverRow(const QString& agentId) {
    setHovered(agentId.toStdString());
}

void LocalUsageCardModel::leaveRow() {
    setHovered(std::nullopt);
}

}  // namespace kh
