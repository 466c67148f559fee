#pragma once
// View model of one provider's usage card: the header with its badge, session count and chevron,
// and the body of its billing mode (quota windows, local API usage, or the undetermined text),
// with the details that expanding opens. It keeps one state of its own, the expansion, and takes
// a new presentation with `setPresentation` (the section keeps one model per card id).
//
// The chevron shows only when expanding adds something, and the details (the seven-day chart and
// the direct-input session) open in every billing mode.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QVariantList>

#include "ui/status/usage_card_presentation.h"

namespace kh {

class QuotaCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the usage section")
    Q_PROPERTY(QString cardId READ cardId NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QString iconSymbol READ iconSymbol NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(bool hasBadge READ hasBadge NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(bool badgeIsPlan READ badgeIsPlan NOTIFY changed)
    Q_PROPERTY(QString badgeHelp READ badgeHelp NOTIFY changed)
    Q_PROPERTY(QString sessionText READ sessionText NOTIFY changed)
    Q_PROPERTY(bool showsChevron READ showsChevron NOTIFY changed)
    Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
    Q_PROPERTY(QString chevronSymbol READ chevronSymbol NOTIFY changed)
    Q_PROPERTY(QString chevronHelp READ chevronHelp NOTIFY changed)
    // "quota", "api" or "unknown"
    Q_PROPERTY(QString bodyKind READ bodyKind NOTIFY changed)
    // A single caption instead of figures: "认证方式待确认", "用量不可用" or empty.
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY changed)
    Q_PROPERTY(bool showsLoading READ showsLoading NOTIFY changed)
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY changed)
    // Quota rows shown: {label, remainingText, critical, filled, barColor, resetText, accessibleText}
    Q_PROPERTY(QVariantList quotaRows READ quotaRows NOTIFY changed)
    Q_PROPERTY(bool hasApiUsage READ hasApiUsage NOTIFY changed)
    Q_PROPERTY(QString apiTitle READ apiTitle NOTIFY changed)
    Q_PROPERTY(QString apiUpdatedText READ apiUpdatedText NOTIFY changed)
    // Today's three metrics: {label, value, accessibleText}
    Q_PROPERTY(QVariantList metrics READ metrics NOTIFY changed)
    Q_PROPERTY(QString todayCacheText READ todayCacheText NOTIFY changed)
    // Yesterday and 30 days, while expanded: {label, valueText, cacheText, accessibleText}
    Q_PROPERTY(QVariantList periodRows READ periodRows NOTIFY changed)
    Q_PROPERTY(QString unpricedText READ unpricedText NOTIFY changed)
    Q_PROPERTY(QString costNote READ costNote NOTIFY changed)
    Q_PROPERTY(bool showsSevenDay READ showsSevenDay NOTIFY changed)
    Q_PROPERTY(QString sevenDayTitle READ sevenDayTitle NOTIFY changed)
    Q_PROPERTY(QString sevenDayUpdated READ sevenDayUpdated NOTIFY changed)
    // {hasBar, barHeight, color, letter, letterColor}
    Q_PROPERTY(QVariantList dayColumns READ dayColumns NOTIFY changed)
    // The seven-day chart as a screen reader says it: each day's date and peak, in the interface
    // language.
    Q_PROPERTY(QString sevenDayAccessibleText READ sevenDayAccessibleText NOTIFY changed)
    Q_PROPERTY(bool showsExclusive READ showsExclusive NOTIFY changed)
    Q_PROPERTY(QString exclusiveLabel READ exclusiveLabel NOTIFY changed)
    Q_PROPERTY(QString exclusiveName READ exclusiveName NOTIFY changed)
public:
    using Time = std::chrono::system_clock::time_point;
    static constexpr int kSegments = 14;

    explicit QuotaCardModel(QObject* parent = nullptr);

    // The card's figures as of `now` (the weekday letters end with its day); keeps the expansion.
    void setPresentation(AIProviderCardPresentation presentation, Time now);
    const AIProviderCardPresentation& presentation() const { return card_; }

    QString cardId() const;
    QColor accent() const;
    QString iconSymbol() const;
    QString displayName() const;
    bool hasBadge() const { return card_.badge.has_value(); }
    QString badgeText() const;
    bool badgeIsPlan() const { return card_.badge && card_.badge->isPlan; }
    QString badgeHelp() const;
    QString sessionText() const;
    bool showsChevron() const;
    bool expanded() const { return expanded_; }
    QString chevronSymbol() const;
    QString chevronHelp() const;
    QString bodyKind() const;
    QString noticeText() const;
    bool showsLoading() const;
    QString loadingText() const;
    QVariantList quotaRows() const;
    bool hasApiUsage() const;
    QString apiTitle() const;
    QString apiUpdatedText() const;
    QVariantList metrics() const;
    QString todayCacheText() const;
    QVariantList periodRows() const;
    QString unpricedText() const;
    QString costNote() const;
    bool showsSevenDay() const;
    QString sevenDayTitle() const;
    QString sevenDayUpdated() const;
    QVariantList dayColumns() const;
    QString sevenDayAccessibleText() const;
    bool showsExclusive() const;
    QString exclusiveLabel() const;
    QString exclusiveName() const;

    Q_INVOKABLE void toggleExpanded();

    // "价格不可用" for an absent cost, else the dollar text.
    static QString costText(const std::optional<double>& cost);
    // "缓存写入 %@ · 缓存读取 %@", or empty when neither count is above 0.
    static QString cacheText(const LocalAIUsageSnapshot::AgentTotals& period);

signals:
    void changed();

private:
    bool detailsHaveContent() const;

    AIProviderCardPresentation card_;
    Time now_{};
    bool expanded_ = false;
};

}  // namespace kh
