/*
 * Turns one provider's card presentation into the texts, colours and row lists that a quota card
 * shows. setPresentation() stores the presentation with its time, toggleExpanded() opens or closes
 * the details, and both emit changed() so that the getters are read again. The billing mode
 * chooses between quota windows, API usage and a notice, while expanded_ decides how much detail
 * the rows carry. The seven-day peaks and the exclusive name do not depend on the billing mode.
 */
#include "ui/usage/quota_card_model.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "ui/kit/theme.h"
#include "ui/usage/usage_charts.h"
#include "ui/usage/usage_format.h"
#include "ui/usage/usage_text.h"

namespace kh {

namespace {

QString compactText(std::int64_t n) {
    return toQString(AIProviderQuotaCard::compact(n));
}

// "label：value" in the interface language.
QString labelled(const QString& label, const QString& value) {
    return toQString(AppL10n::tr("%@：%@", label.toStdString(), value.toStdString()));
}

// The calendar day in the user's time zone, which near midnight differs from the UTC one: 23:30
// UTC is already the next day at UTC+8.
QDate localDate(QuotaCardModel::Time t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date();
}

}  // namespace

QuotaCardModel::QuotaCardModel(QObject* parent) : QObject(parent) {}

// The time is kept beside the data because the seven-day columns and their spoken dates count back
// from it. expanded_ is not touched, so a refresh leaves an open card open.
void QuotaCardModel::setPresentation(AIProviderCardPresentation presentation, Time now) {
    card_ = std::move(presentation);
    now_ = now;
    emit changed();
}

void QuotaCardModel::toggleExpanded() {
    expanded_ = !expanded_;
    emit changed();
}

QString QuotaCardModel::cardId() const {
    return toQString(card_.id);
}

QColor QuotaCardModel::accent() const {
    QColor c;
    // Looks the colour up by card id; an id without an agent colour falls back to the theme's
    // accent.
    if (usage_text::agentColor(card_.id, c)) return c;
    return Theme::instance().accent();
}

QString QuotaCardModel::iconSymbol() const {
    return toQString(card_.iconAssetName);
}

QString QuotaCardModel::displayName() const {
    return toQString(card_.displayName);
}

QString QuotaCardModel::badgeText() const {
    return card_.badge ? toQString(card_.badge->text) : QString();
}

// Falls back to the badge's own text, which is empty when there is no badge.
QString QuotaCardModel::badgeHelp() const {
    if (card_.badgeHelp) return toQString(*card_.badgeHelp);
    return badgeText();
}

QString QuotaCardModel::sessionText() const {
    return toQString(AppL10n::tr("会话 %@/%@", card_.activeSessionCount, card_.totalSessionCount));
}

// These two details appear under any billing mode, so either one is reason enough for a chevron.
bool QuotaCardModel::detailsHaveContent() const {
    return card_.sevenDayPeaks.has_value() || card_.exclusiveName.has_value();
}

// True only when opening the card would reveal something. It has to follow what quotaRows(),
// periodRows() and the detail sections hold back while collapsed; a new detail needs its condition
// here too.
bool QuotaCardModel::showsChevron() const {
    if (detailsHaveContent()) return true;
    switch (card_.billingMode.kind) {
        case AgentBillingMode::Kind::subscription:
            // A collapsed card shows one window without its reset time. A second window, or a
            // reset time on a single one, is therefore something to open; one window without a
            // reset time is not.
            if (card_.windows.size() > 1) return true;
            for (const AIQuotaWindowPresentation& w : card_.windows)
                if (w.resetsAt) return true;
            return false;
        case AgentBillingMode::Kind::api:
            // With API usage present, the yesterday and 30-day rows wait behind the chevron.
            return card_.apiUsage.has_value();
        case AgentBillingMode::Kind::unknown:
            return false;
    }
    return false;
}

QString QuotaCardModel::chevronSymbol() const {
    return expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
}

QString QuotaCardModel::chevronHelp() const {
    return toQString(expanded_ ? AppL10n::tr("收起详情") : AppL10n::tr("展开详情"));
}

QString QuotaCardModel::bodyKind() const {
    switch (card_.billingMode.kind) {
        case AgentBillingMode::Kind::subscription:
            return QStringLiteral("quota");
        case AgentBillingMode::Kind::api:
            return QStringLiteral("api");
        case AgentBillingMode::Kind::unknown:
            break;
    }
    return QStringLiteral("unknown");
}

// Shares its cases with showsLoading(): when data is absent, awaitingFirstData decides between the
// loading line and this notice, so the two never show together. Change one only along with the
// other.
QString QuotaCardModel::noticeText() const {
    switch (card_.billingMode.kind) {
        case AgentBillingMode::Kind::unknown:
            return toQString(AppL10n::tr("认证方式待确认"));
        case AgentBillingMode::Kind::subscription:
            if (card_.windows.empty() && !card_.awaitingFirstData)
                return toQString(AppL10n::tr("用量不可用"));
            return {};
        case AgentBillingMode::Kind::api:
            if (!card_.apiUsage && !card_.awaitingFirstData) return toQString(AppL10n::tr("用量不可用"));
            return {};
    }
    return {};
}

// Loading ends as soon as a window or API usage arrives, even if awaitingFirstData is still set.
// An unknown billing mode never loads, since it has its own notice.
bool QuotaCardModel::showsLoading() const {
    switch (card_.billingMode.kind) {
        case AgentBillingMode::Kind::subscription:
            return card_.windows.empty() && card_.awaitingFirstData;
        case AgentBillingMode::Kind::api:
            return !card_.apiUsage && card_.awaitingFirstData;
        case AgentBillingMode::Kind::unknown:
            break;
    }
    return false;
}

QString QuotaCardModel::loadingText() const {
    return toQString(AppL10n::tr("等待首次用量数据"));
}

QVariantList QuotaCardModel::quotaRows() const {
    QVariantList rows;
    if (card_.billingMode.kind != AgentBillingMode::Kind::subscription) return rows;
    // Collapsed, at most the first window is shown; min() keeps the count at 0 when there are
    // none. The explicit type is needed because size() and the literal 1 differ in type.
    const std::size_t shown =
        expanded_ ? card_.windows.size() : std::min<std::size_t>(card_.windows.size(), 1);
    for (std::size_t i = 0; i < shown; ++i) {
        const AIQuotaWindowPresentation& w = card_.windows[i];
        const usage_text::Remaining left = usage_text::remaining(w.usedPercent);
        QVariantMap row;
        row[QStringLiteral("label")] = toQString(w.label);
        // The template writes its percent sign doubled; the replacement leaves a single one in the
        // text.
        row[QStringLiteral("remainingText")] = toQString(AppL10n::tr("剩余 %@%%", left.rounded))
                                                   .replace(QStringLiteral("%%"), QStringLiteral("%"));
        row[QStringLiteral("critical")] = left.critical;
        // The bar takes the remaining percent as a fraction, so 80 becomes 0.8, while the text
        // above uses the rounded figure.
        row[QStringLiteral("value")] = left.percent / 100;
        row[QStringLiteral("filled")] = usage_chart::filledCount(left.percent / 100, kSegments);
        row[QStringLiteral("barColor")] = left.critical ? Theme::instance().red() : accent();
        // The reset time is a detail of the open card. The test for a value comes first, because a
        // window may have no reset time to read.
        row[QStringLiteral("resetText")] =
            expanded_ && w.resetsAt ? toQString(AppL10n::tr("%@ 重置", usage_text::shortDate(*w.resetsAt)))
                                    : QString();
        QStringList spoken{row[QStringLiteral("label")].toString(),
                           row[QStringLiteral("remainingText")].toString(),
                           row[QStringLiteral("resetText")].toString()};
        // Takes out the empty parts, such as a hidden reset time, so that the spoken text has no
        // stray comma. In Qt a null string compares equal to an empty one, so this removes both.
        spoken.removeAll(QString());
        row[QStringLiteral("accessibleText")] = spoken.join(toQString(AppL10n::tr("，")));
        rows.push_back(row);
    }
    return rows;
}

// Guards the reads of card_.apiUsage in the metrics, period rows, cache line, unpriced list and
// cost note. Usage that arrives under another billing mode is not shown by them.
bool QuotaCardModel::hasApiUsage() const {
    return card_.billingMode.kind == AgentBillingMode::Kind::api && card_.apiUsage.has_value();
}

QString QuotaCardModel::apiTitle() const {
    return toQString(AppL10n::tr("今日 API 用量"));
}

QString QuotaCardModel::apiUpdatedText() const {
    // Checks for usage itself, without asking for the billing mode, because the line below reads
    // its time.
    if (!card_.apiUsage) return {};
    return toQString(AppL10n::tr("更新 %@", usage_text::shortDate(card_.apiUsage->updatedAt)));
}

// No value means the price is unknown and is said in words; a cost of zero is still printed as an
// amount.
QString QuotaCardModel::costText(const std::optional<double>& cost) {
    return cost ? toQString(AIProviderQuotaCard::currency(*cost)) : toQString(AppL10n::tr("价格不可用"));
}

QString QuotaCardModel::cacheText(const LocalAIUsageSnapshot::AgentTotals& period) {
    // The line disappears only when neither count is positive. With one positive both are printed,
    // so a zero can appear beside it.
    if (period.cacheCreationTokens <= 0 && period.cacheReadTokens <= 0) return {};
    return toQString(AppL10n::tr("缓存写入 %@ · 缓存读取 %@", compactText(period.cacheCreationTokens),
                                 compactText(period.cacheReadTokens)));
}

// Today's three figures do not depend on expanded_, unlike the longer periods in periodRows().
QVariantList QuotaCardModel::metrics() const {
    QVariantList list;
    if (!hasApiUsage()) return list;
    const auto& today = card_.apiUsage->today;
    const auto metric = [](QString label, QString value) {
        return QVariantMap{{QStringLiteral("label"), label},
                           {QStringLiteral("value"), value},
                           {QStringLiteral("accessibleText"), labelled(label, value)}};
    };
    list.push_back(metric(toQString(AppL10n::tr("Input")), compactText(today.inputTokens)));
    list.push_back(metric(toQString(AppL10n::tr("Output")), compactText(today.outputTokens)));
    list.push_back(metric(toQString(AppL10n::tr("估算费用")), costText(today.estimatedCost)));
    return list;
}

QString QuotaCardModel::todayCacheText() const {
    return hasApiUsage() ? cacheText(card_.apiUsage->today) : QString();
}

QVariantList QuotaCardModel::periodRows() const {
    QVariantList rows;
    if (!hasApiUsage() || !expanded_) return rows;
    const auto row = [](QString label, const LocalAIUsageSnapshot::AgentTotals& p) {
        const QString value = toQString(AppL10n::tr("Input %@ · Output %@ · %@", compactText(p.inputTokens),
                                                    compactText(p.outputTokens), costText(p.estimatedCost)));
        const QString cache = cacheText(p);
        QString spoken = labelled(label, value);
        // The cache part is spoken only when there is one, so the separator is never left hanging.
        if (!cache.isEmpty()) spoken += toQString(AppL10n::tr("，")) + cache;
        return QVariantMap{
            {QStringLiteral("label"), label},
            {QStringLiteral("valueText"), value},
            {QStringLiteral("cacheText"), cache},
            {QStringLiteral("accessibleText"), spoken},
        };
    };
    rows.push_back(row(toQString(AppL10n::tr("昨日")), card_.apiUsage->yesterday));
    rows.push_back(row(toQString(AppL10n::tr("近30天")), card_.apiUsage->thirtyDays));
    return rows;
}

QString QuotaCardModel::unpricedText() const {
    if (!hasApiUsage() || !expanded_) return {};
    // Taken from the 30-day totals, so a model can be named here although it was not used today.
    const auto& models = card_.apiUsage->thirtyDays.unpricedModels;
    if (models.empty()) return {};
    std::string joined;
    for (const std::string& m : models)
        joined += (joined.empty() ? "" : ", ") + m;
    return toQString(AppL10n::tr("以下模型价格不可用：%@", joined));
}

QString QuotaCardModel::costNote() const {
    if (!hasApiUsage() || !expanded_) return {};
    return toQString(AppL10n::tr("费用按公开 API 单价估算，实际费用以服务商账单为准"));
}

// Needs both an open card and peaks to draw; dayColumns() checks only for the peaks.
bool QuotaCardModel::showsSevenDay() const {
    return expanded_ && card_.sevenDayPeaks.has_value();
}

QString QuotaCardModel::sevenDayTitle() const {
    return toQString(AppL10n::tr("近7天额度峰值"));
}

QString QuotaCardModel::sevenDayUpdated() const {
    if (!card_.lastUpdated) return {};
    return toQString(AppL10n::tr("更新 %@", usage_text::shortDate(*card_.lastUpdated)));
}

QVariantList QuotaCardModel::dayColumns() const {
    QVariantList columns;
    if (!card_.sevenDayPeaks) return columns;
    const auto& peaks = *card_.sevenDayPeaks;
    // One letter is requested per peak, because the loop below indexes both lists with the same i.
    // The row ends at the local day of now_.
    const std::vector<QString> letters =
        // The user's current locale, whatever the interface language.
        usage_chart::weekdayLetters(int(peaks.size()), localDate(now_), QLocale());
    const Theme& theme = Theme::instance();
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const usage_chart::DayColumn c = usage_chart::dayColumn(peaks[i]);
        columns.push_back(QVariantMap{
            {QStringLiteral("hasBar"), c.hasBar},
            {QStringLiteral("barHeight"), c.barHeight},
            {QStringLiteral("color"), theme.color(c.color)},
            {QStringLiteral("letter"), letters[i]},
            {QStringLiteral("letterColor"), usage_chart::dayLetterColor(i + 1 == peaks.size(), theme)},
        });
    }
    return columns;
}

QString QuotaCardModel::sevenDayAccessibleText() const {
    if (!card_.sevenDayPeaks) return {};
    // The peaks end today, oldest first.
    const auto& peaks = *card_.sevenDayPeaks;
    const QDate today = localDate(now_);
    QStringList days;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        // Both sides become signed before the subtraction, since the offset is zero or negative:
        // with seven peaks, index 0 gives -6 days and index 6 gives 0.
        const std::string date =
            today.addDays(qint64(i) - qint64(peaks.size() - 1)).toString(QStringLiteral("M/d")).toStdString();
        const std::optional<double>& peak = peaks[i];
        // A NaN passes through clamp() unchanged and has no meaningful rounding, so it is read out
        // as no record, like a missing peak. Other values are held to 0 to 100 before rounding:
        // 104.2 is spoken as 100.
        if (peak && !std::isnan(*peak))
            days << toQString(AppL10n::tr("%@：已用 %@%%", date, std::llround(std::clamp(*peak, 0.0, 100.0))))
                        .replace(QStringLiteral("%%"), QStringLiteral("%"));
        else
            days << toQString(AppL10n::tr("%@：无记录", date));
    }
    return labelled(sevenDayTitle(), days.join(toQString(AppL10n::tr("，"))));
}

bool QuotaCardModel::showsExclusive() const {
    return expanded_ && card_.exclusiveName.has_value();
}

QString QuotaCardModel::exclusiveLabel() const {
    return toQString(AppL10n::tr("直通"));
}

// Returns the name whether or not the card is open; showsExclusive() decides if it is displayed.
QString QuotaCardModel::exclusiveName() const {
    return card_.exclusiveName ? toQString(*card_.exclusiveName) : QString();
}

}  // namespace kh
