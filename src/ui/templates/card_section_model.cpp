/*
 * Opens and closes the manager behind a section of cards. openManager has the subclass make one
 * and listens for its dismissal; closeManager retires it, so the next opening makes a new one.
 */
#include "ui/templates/card_section_model.h"

#include "l10n/app_language.h"
#include "l10n/language_change.h"
#include "ui/templates/card_manager_model.h"

namespace kh {

CardSectionModel::CardSectionModel(DeviceLanguage deviceLanguage, QObject* parent)
    : QObject(parent), deviceLanguage_(std::move(deviceLanguage)) {
    // Managers call this function without checking it, and calling an empty std::function throws.
    if (!deviceLanguage_) deviceLanguage_ = [] { return selectedDeviceDisplayLanguage(); };
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        emit textsChanged();
        emit countChanged();
        ++languageRevision_;
        emit languageRevisionChanged();
    });
}

CardSectionModel::~CardSectionModel() = default;

void CardSectionModel::openManager() {
    if (manager_) return;
    manager_ = makeManager(deviceLanguage_);
    connect(manager_.get(), &CardManagerModel::dismissRequested, this, &CardSectionModel::closeManager);
    emit showingManagerChanged();
}

void CardSectionModel::closeManager() {
    if (!manager_) return;
    // The manager may still be emitting dismissRequested, so it is kept alive here; the previously
    // retired one is destroyed.
    retired_ = std::move(manager_);
    emit showingManagerChanged();
}

}  // namespace kh
