#pragma once
// The session cards of the status tab: the keyed card list with the fields the status tab's view
// model fills, "id" (the session id) the key.

#include <QtQml/qqmlregistration.h>

#include "ui/kit/keyed_card_model.h"

namespace kh {

class StatusCardModel : public kh::KeyedCardModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the status tab's view model")
public:
    // The card's fields, one role each; "id" is the key.
    static const QStringList& fieldNames();

    explicit StatusCardModel(QObject* parent = nullptr);
};

}  // namespace kh
