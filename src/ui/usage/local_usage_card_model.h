#pragma once
// View model of the local usage card: today's tokens per agent as a ring and rows, the cost of
// today, yesterday and the last 30 days, the 30-day trend and the unpriced models, read from the
// local usage manager's snapshot and state as of the clock's now. The only state of its own is the
// agent under the pointer (from the ring's hit test or a row).

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QVariantList>

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "usage/local_ai_usage_manager.h"
#include "usage/local_ai_usage_snapshot.h"

namespace kh {

class LocalUsageCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the usage section")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // "cost", "unpriced" or "none"
    Q_PROPERTY(QString headerKind READ headerKind NOTIFY changed)
    Q_PROPERTY(QString headerText READ headerText NOTIFY changed)
    Q_PROPERTY(QString headerHelp READ headerHelp NOTIFY changed)
    // "usage", "loading", "empty" or "failed"
    Q_PROPERTY(QString contentKind READ contentKind NOTIFY changed)
    Q_PROPERTY(QString contentText READ contentText NOTIFY changed)
    Q_PROPERTY(QString contentSymbol READ contentSymbol NOTIFY changed)
    // {agentId, name, color, tokensText, shareText, highlighted, shareColor, accessibleText}
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    // {start, end, color, width}: the ring's arcs with the highlight applied
    Q_PROPERTY(QVariantList arcs READ arcs NOTIFY changed)
    Q_PROPERTY(QString centerText READ centerText NOTIFY changed)
    Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY changed)
    // {label, valueText, accessibleText}
    Q_PROPERTY(QVariantList spendRows READ spendRows NOTIFY changed)
    Q_PROPERTY(QString trendTitle READ trendTitle NOTIFY changed)
    Q_PROPERTY(QVariantList trendValues READ trendValues NOTIFY changed)
    Q_PROPERTY(QString unpricedText READ unpricedText NOTIFY changed)
    Q_PROPERTY(QString footnote READ footnote NOTIFY changed)
    Q_PROPERTY(QString hoveredAgentId READ hoveredAgentId NOTIFY changed)
    // What a screen reader says for the figures drawn only as pixels or in pieces, in the
    // interface language: the header's cost, the ring (its total, then each agent), the trend.
    Q_PROPERTY(QString headerAccessibleText READ headerAccessibleText NOTIFY changed)
    Q_PROPERTY(QString ringAccessibleText READ ringAccessibleText NOTIFY changed)
    Q_PROPERTY(QString ringAccessibleDescription READ ringAccessibleDescription NOTIFY changed)
    Q_PROPERTY(QString trendAccessibleText READ trendAccessibleText NOTIFY changed)
public:
    static constexpr double kRingSize = 78;
    static constexpr double kTrendWidth = 170;
    static constexpr double kTrendHeight = 24;

    struct Entry {
        std::string id;
        std::int64_t tokens = 0;
        std::vector<std::string> unpricedModels;
    };

    LocalUsageCardModel(LocalAIUsageManager* manager, Clock& clock, QObject* parent = nullptr);

    // Reads the manager again as of now.
    void reload();

    QString title() const;
    QString headerKind() const;
    QString headerText() const;
    QString headerHelp() const;
    QString contentKind() const;
    QString contentText() const;
    QString contentSymbol() const;
    QVariantList rows() const;
    QVariantList arcs() const;
    QString centerText() const;
    bool hasSnapshot() const { return snapshot_.has_value(); }
    QVariantList spendRows() const;
    QString trendTitle() const;
    QVariantList trendValues() const;
    QString unpricedText() const;
    QString footnote() const;
    QString hoveredAgentId() const;
    QString headerAccessibleText() const;
    QString ringAccessibleText() const;
    QString ringAccessibleDescription() const;
    QString trendAccessibleText() const;

    const std::vector<Entry>& entries() const { return entries_; }
    std::int64_t totalTokens() const { return totalTokens_; }
    // Whole-number share of an entry (halves away from zero), 0 when the total is below 1.
    long long sharePercent(std::int64_t tokens) const;

    // The pointer over the ring at (x, y) of a w × h ring; leaving the ring; entering or leaving a row.
    Q_INVOKABLE void hoverRing(double x, double y, double w, double h);
    Q_INVOKABLE void leaveRing();
    Q_INVOKABLE void hoverRow(const QString& agentId);
    Q_INVOKABLE void leaveRow();
    // The 30 trend bars for a chart of w × h: {x, y, width, height, radius, color}.
    Q_INVOKABLE QVariantList trendBars(double w, double h) const;

signals:
    void changed();

private:
    void setHovered(std::optional<std::string> id);
    QColor colorOf(const std::string& id) const;

    LocalAIUsageManager* manager_;
    Clock& clock_;
    std::optional<LocalAIUsageSnapshot> snapshot_;
    LocalAIUsageManager::State state_;
    std::optional<LocalAIUsageSnapshot::Day> today_;
    std::vector<Entry> entries_;
    std::int64_t totalTokens_ = 0;
    std::vector<std::string> unpriced_;
    std::vector<double> trend_;
    std::optional<std::string> hovered_;
    WallTime now_{};
};

}  // namespace kh
