/*
 * Builds the provider cards from a callback and keeps them in step with it. A reload fetches fresh
 * presentations, reuses the card models whose ids are still present, and then tells the views.
 * Language and theme changes run the same reload, while a change in the usage manager is only
 * passed on as a signal. The manager may be null, in which case refresh requests do nothing.
 */
#include "ui/usage/usage_overview_model.h"

#include <cmath>

#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "ui/kit/theme.h"

namespace kh {

UsageOverviewModel::UsageOverviewModel(std::function<std::vector<AIProviderCardPresentation>()> presentations,
                                       LocalAIUsageManager* localUsage, Clock& clock, QObject* parent)
    : QObject(parent),
      presentations_(std::move(presentations)),
      localUsage_(localUsage),
      clock_(clock),
      localCard_(localUsage, clock) {
    if (localUsage_) connect(localUsage_, &LocalAIUsageManager::changed, this, &UsageOverviewModel::changed);
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, &UsageOverviewModel::reload);
    connect(&Theme::instance(), &Theme::changed, this, &UsageOverviewModel::reload);  // colours of the cards
    reload();
}

UsageOverviewModel::~UsageOverviewModel() = default;

QString UsageOverviewModel::title() const {
    return QString::fromStdString(AppL10n::tr("AI 用量"));
}

QString UsageOverviewModel::refreshHelp() const {
    return QString::fromStdString(AppL10n::tr("刷新本地用量"));
}

bool UsageOverviewModel::isRefreshing() const {
    return localUsage_ && localUsage_->isRefreshing();
}

QVariantList UsageOverviewModel::providerCards() const {
    QVariantList list;
    for (const auto& card : cards_)
        list.push_back(QVariant::fromValue(card.get()));
    // The list holds plain pointers; cards_ keeps ownership, so a reload that drops a card must
    // signal before deleting it.
    return list;
}

QuotaCardModel* UsageOverviewModel::card(const std::string& id) const {
    for (const auto& card : cards_)
        if (card->presentation().id == id) return card.get();
    return nullptr;
}

void UsageOverviewModel::reload() {
    std::vector<AIProviderCardPresentation> list =
        presentations_ ? presentations_() : std::vector<AIProviderCardPresentation>{};
    const WallTime now = clock_.now();
    // Compares ids and their order. This has to happen before the loop below, which moves models
    // out of cards_ and leaves null entries behind.
    bool sameCards = list.size() == cards_.size();
    for (std::size_t i = 0; sameCards && i < list.size(); ++i)
        sameCards = cards_[i]->presentation().id == list[i].id;
    std::vector<std::unique_ptr<QuotaCardModel>> next;
    for (AIProviderCardPresentation& presentation : list) {
        std::unique_ptr<QuotaCardModel> model;
        // The null check skips models already taken, so a repeated id gets a second model instead
        // of an empty one.
        for (auto& old : cards_)
            if (old && old->presentation().id == presentation.id) {
                model = std::move(old);
                break;
            }
        if (!model) model = std::make_unique<QuotaCardModel>();
        model->setPresentation(std::move(presentation), now);
        next.push_back(std::move(model));
    }
    // What remains here are the models no presentation claimed, mixed with the nulls of the reused
    // ones. cards_ is replaced before the signals, so a slot that reads the list sees the new
    // cards.
    std::vector<std::unique_ptr<QuotaCardModel>> gone = std::move(cards_);
    cards_ = std::move(next);
    localCard_.reload();
    // When only figures changed, the list signal stays silent and views bound to the list need not
    // rebuild it.
    if (!sameCards) emit cardsChanged();
    emit changed();
    // The views of removed cards let go of them at cardsChanged; they are deleted after that.
    for (auto& old : gone)
        if (old) old.release()->deleteLater();
}

void UsageOverviewModel::shown() {
    if (localUsage_) localUsage_->refresh(false);
}

void UsageOverviewModel::hidden() {
    // The manager's refresh runs to its end either way and publishes through the manager; the
    // section has nothing of its own to stop.
}

void UsageOverviewModel::refreshNow() {
    if (localUsage_) localUsage_->refresh(true);
}

int UsageOverviewModel::columnsFor(double width) {
    if (!(width > 0)) return 1;
    // Each column brings one spacing except the last, so one spacing is added to the width first:
    // 716 + 16 = 732, divided by 366, gives 2, while 715 still gives 1.
    return std::max(1, int(std::floor((width + kColumnSpacing) / (kMinimumColumnWidth + kColumnSpacing))));
}

}  // namespace kh
