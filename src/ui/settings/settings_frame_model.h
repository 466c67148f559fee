#pragma once
// The settings tab: the sidebar of the six categories, the page of the selected one (the general
// page is built here; the others are handed in with setPage), the work done each time the tab
// comes on screen, the alert that asks for a fast-LLM configuration before a laboratory feature
// can be switched on, and the one-shot request to scroll to the fast-LLM section.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <string_view>

#include "ui/settings/fast_llm_section_model.h"
#include "ui/settings/general_page_model.h"

namespace kh {

// The six categories in sidebar order (raw values "general" ... "productUpdates").
namespace SettingsCategories {
inline constexpr std::string_view kAll[] = {"general",     "shortcuts",  "voice",
                                            "permissions", "laboratory", "productUpdates"};
// Exact, case-sensitive match.
bool isCategory(std::string_view raw);
}  // namespace SettingsCategories

class SettingsFrameModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QVariantList categories READ categories NOTIFY languageRevisionChanged)
    // The selected category's raw value; empty = none (the general page shows, no row is highlighted).
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY selectionChanged)
    // The category whose page shows: the selection, general for none.
    Q_PROPERTY(QString pageCategory READ pageCategory NOTIFY selectionChanged)
    Q_PROPERTY(QUrl pageSource READ pageSource NOTIFY pageChanged)
    Q_PROPERTY(QObject* pageViewModel READ pageViewModel NOTIFY pageChanged)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY pageChanged)
    // The page of a category other than general as one value, {source, viewModel}; empty for
    // general and for a page not handed in. The view loads both together, never one without the
    // other.
    Q_PROPERTY(QVariantMap page READ page NOTIFY pageChanged)
    Q_PROPERTY(kh::GeneralPageModel* general READ general CONSTANT)
    Q_PROPERTY(kh::FastLLMSectionModel* fastLLM READ fastLLM CONSTANT)
    Q_PROPERTY(bool alertShown READ alertShown NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    Q_PROPERTY(QString alertConfirmTitle READ alertConfirmTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertCancelTitle READ alertCancelTitle NOTIFY alertChanged)
    Q_PROPERTY(bool shouldScrollToFastLLMConfiguration READ shouldScrollToFastLLMConfiguration NOTIFY
                   scrollRequestChanged)
    Q_PROPERTY(int permissionRefreshTick READ permissionRefreshTick NOTIFY permissionStatusChanged)
    Q_PROPERTY(bool notificationStatusGranted READ notificationStatusGranted NOTIFY permissionStatusChanged)

public:
    // `general` and `fastLLM` are shown by the general page (not owned).
    SettingsFrameModel(GeneralPageModel* general, FastLLMSectionModel* fastLLM, QObject* parent = nullptr);
    ~SettingsFrameModel() override;

    QVariantList categories() const;
    QString selection() const { return selection_; }
    void setSelection(const QString& category);
    QString pageCategory() const;
    QUrl pageSource() const;
    QObject* pageViewModel() const;
    QString pageTitle() const;
    QVariantMap page() const;
    GeneralPageModel* general() const { return general_; }
    FastLLMSectionModel* fastLLM() const { return fastLLM_; }

    // The page of a category other than general: a module file and its view model.
    void setPage(const QString& category, const QUrl& source, QObject* viewModel);

    // Asks whether user notifications are allowed; the answer arrives through the callback (on
    // the main thread). Without a probe the status stays as it is.
    using NotificationProbe = std::function<void(std::function<void(bool granted)>)>;
    void setNotificationProbe(NotificationProbe probe) { notificationProbe_ = std::move(probe); }

    // The tab came on screen: the permission refresh, then the fast-LLM load (once).
    Q_INVOKABLE void shown();
    Q_INVOKABLE void refreshPermissionStatus();
    int permissionRefreshTick() const { return permissionRefreshTick_; }
    bool notificationStatusGranted() const { return notificationStatusGranted_; }

    // A laboratory feature was switched on without a configured fast LLM: "promptRecommendations"
    // or "inputAssistant" (anything else is ignored).
    Q_INVOKABLE void presentMissingFastLLM(const QString& feature);
    bool alertShown() const { return missingFeature_.has_value(); }
    QString alertTitle() const;
    QString alertMessage() const;
    QString alertConfirmTitle() const;
    QString alertCancelTitle() const;
    // "前往配置": the general page, scrolled to the fast-LLM section.
    Q_INVOKABLE void confirmAlert();
    Q_INVOKABLE void cancelAlert();

    bool shouldScrollToFastLLMConfiguration() const { return shouldScroll_; }
    // The general page asks when it shows and when the flag turns true: true once per request.
    Q_INVOKABLE bool takeScrollRequest();

signals:
    void selectionChanged();
    void pageChanged();
    void alertChanged();
    void scrollRequestChanged();
    void permissionStatusChanged();
    // The language changed: the page is built again and the view state starts afresh.
    void languageRevisionChanged();

private:
    void resetViewState();

    GeneralPageModel* general_;
    FastLLMSectionModel* fastLLM_;
    QString selection_ = QStringLiteral("general");
    QVariantMap pages_;
    NotificationProbe notificationProbe_;
    std::optional<QString> missingFeature_;
    bool shouldScroll_ = false;
    int permissionRefreshTick_ = 0;
    bool notificationStatusGranted_ = false;
};

}  // namespace kh
