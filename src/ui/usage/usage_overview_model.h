#pragma once
// View model of the AI usage section of the status tab: the title row with the refresh button, one
// quota card per provider (kept per card id, so a card keeps its expansion while its provider
// stays) and the local usage card. Showing the section asks the local usage manager for a refresh
// that honours its freshness; the button forces one.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "ui/status/usage_card_presentation.h"
#include "ui/usage/local_usage_card_model.h"
#include "ui/usage/quota_card_model.h"

namespace kh {

class UsageOverviewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString refreshHelp READ refreshHelp NOTIFY changed)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY changed)
    Q_PROPERTY(QVariantList providerCards READ providerCards NOTIFY cardsChanged)
    Q_PROPERTY(kh::LocalUsageCardModel* localCard READ localCard CONSTANT)
public:
    static constexpr double kMinimumColumnWidth = 350;
    static constexpr double kColumnSpacing = 16;

    // `presentations` gives the providers' card records in provider order.
    UsageOverviewModel(std::function<std::vector<AIProviderCardPresentation>()> presentations,
                       LocalAIUsageManager* localUsage, Clock& clock, QObject* parent = nullptr);
    ~UsageOverviewModel() override;

    QString title() const;
    QString refreshHelp() const;
    bool isRefreshing() const;
    QVariantList providerCards() const;  // QuotaCardModel objects, in provider order
    LocalUsageCardModel* localCard() { return &localCard_; }
    // For tests: the card of a provider.
    QuotaCardModel* card(const std::string& id) const;

    // Builds the cards again from the presentations and the manager.
    Q_INVOKABLE void reload();
    // The section came on screen / left it.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void hidden();
    // The refresh button.
    Q_INVOKABLE void refreshNow();
    // Columns of the card grid for a width: two from 716 (two minimum widths and one spacing).
    Q_INVOKABLE static int columnsFor(double width);

signals:
    void changed();
    void cardsChanged();

private:
    std::function<std::vector<AIProviderCardPresentation>()> presentations_;
    LocalAIUsageManager* localUsage_;
    Clock& clock_;
    LocalUsageCardModel localCard_;
    std::vector<std::unique_ptr<QuotaCardModel>> cards_;
};

}  // namespace kh
