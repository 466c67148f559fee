/*
 * Hands the Role enum's meta-object data to the keyed card list.
 */
#include "ui/status/status_card_model.h"

namespace kh {

StatusCardModel::StatusCardModel(QObject* parent) : KeyedCardModel(QMetaEnum::fromType<Role>(), parent) {}

}  // namespace kh
