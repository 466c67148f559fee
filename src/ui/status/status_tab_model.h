#pragma once
// View model of the status tab: the device and recognition rows, the agent sessions section with
// its live card lists and every card action, and the ChatGPT section. It reads its managers only
// through `StatusTabSources`, which the composition root fills; a change of any of them is
// announced with `sourcesChanged()` and published at most ten times a second.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agents/hooks/hook_session.h"
#include "agents/monitors/agent_provider.h"
#include "base/clock.h"
#include "base/paced_call.h"
#include "device/device_types.h"
#include "routing/routing_types.h"
#include "ui/status/chat_section_model.h"
#include "ui/status/status_card_model.h"
#include "voice/voice_types.h"

namespace kh {

struct StatusTabSources {
    std::function<std::vector<std::unique_ptr<AgentProvider>>()> providers;
    std::function<DeviceLifecycleState()> deviceLifecycle;
    std::function<std::optional<std::string>()> connectedDeviceName;
    std::function<std::optional<std::string>()> memorizedDeviceName;
    std::function<VoiceInputState()> voiceState;
    std::function<bool()> voiceConfigured;
    std::function<std::string()> asrEngineRaw;
    std::function<std::optional<std::string>()> selectedSessionId;
    std::function<void(std::optional<std::string>)> setSelectedSessionId;
    // True once Claude Code was looked for and not found anywhere (no card of its own then).
    std::function<bool()> claudeCodeMissing;
    std::function<void(const FallbackReason&)> showToast;
    std::function<std::optional<std::int64_t>(const std::string& sessionId)> contextUsedPercent;
    // The session's colour name (the session colour manager's choice).
    std::function<std::string(const std::string& sessionId, std::optional<std::int64_t> pid)>
        sessionColorName;
    std::function<bool(std::int64_t pid)> channelAvailable;
    std::function<void(const HookSession&)> openSession;
    std::function<void(const std::string& sessionId)> approveClaude;
    std::function<void(const std::string& sessionId)> denyClaude;
    // The Codex approval server: the held request's key, answers and hand-back.
    std::function<std::optional<std::string>(const PermissionContext&)> codexPendingKey;
    std::function<void(const std::string& key, const std::string& decision)> codexRespond;
    std::function<void(const std::string& key)> codexAbandon;
    std::function<void(const std::optional<std::string>& threadId)> codexDesktopToFront;
    std::function<void()> codexVSCodeToFront;
    // The main window's tab and, before the settings tab, its voice category.
    std::function<void(int tab)> selectTab;
    std::function<void()> openVoiceSettings;
    std::function<void(const std::string&)> log;  // the debug log
    std::string home;                             // for the short folder paths
    Clock* clock = nullptr;                       // the publishing pace; Clock::instance() when null
};

class StatusTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QString deviceCaption READ deviceCaption NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(QString deviceSymbol READ deviceSymbol NOTIFY changed)
    Q_PROPERTY(bool deviceConnected READ deviceConnected NOTIFY changed)
    Q_PROPERTY(QString connectedText READ connectedText NOTIFY changed)
    Q_PROPERTY(QString connectButtonText READ connectButtonText NOTIFY changed)
    Q_PROPERTY(QString engineSymbol READ engineSymbol NOTIFY changed)
    Q_PROPERTY(QString engineLabel READ engineLabel NOTIFY changed)
    Q_PROPERTY(QColor asrDotColor READ asrDotColor NOTIFY changed)
    Q_PROPERTY(QString asrText READ asrText NOTIFY changed)
    Q_PROPERTY(bool asrUnconfigured READ asrUnconfigured NOTIFY changed)
    Q_PROPERTY(QString unconfiguredText READ unconfiguredText NOTIFY changed)
    Q_PROPERTY(QString sessionsTitle READ sessionsTitle NOTIFY changed)
    Q_PROPERTY(QStringList providerChips READ providerChips NOTIFY changed)
    Q_PROPERTY(QString activeCountText READ activeCountText NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(bool hasInactive READ hasInactive NOTIFY changed)
    Q_PROPERTY(QString inactiveFoldText READ inactiveFoldText NOTIFY changed)
    Q_PROPERTY(bool showInactive READ showInactive NOTIFY changed)
    Q_PROPERTY(kh::StatusCardModel* activeCards READ activeCards CONSTANT)
    Q_PROPERTY(kh::StatusCardModel* inactiveCards READ inactiveCards CONSTANT)
    // The ChatGPT section's view model: the one the application hands over, else one that says
    // ChatGPT is not running.
    Q_PROPERTY(kh::ChatSectionModel* chatSection READ chatSection NOTIFY chatSectionChanged)
    // Grows after every language change once the texts are in the new language: the window then
    // builds the page anew (a live change of every text would leave stale layouts behind), with
    // the inactive sessions folded as on every new page.
    Q_PROPERTY(int languageRevision READ languageRevision NOTIFY languageRevisionChanged)
    // The AI usage section's view model (Kh.Usage), shown below the device section; null until
    // the application hands it over.
    Q_PROPERTY(QObject* usageSection READ usageSection WRITE setUsageSection NOTIFY usageSectionChanged)
public:
    static constexpr std::size_t kInactiveLimit = 50;
    static constexpr Millis kPublishPace{100};
    static constexpr std::size_t kApprovalInputLimit = 600;  // code points kept of a request's input
    // A click on a card's answer button is refused while another request's buttons were on that
    // card less than this long ago (the click was aimed at those).
    static constexpr Millis kAnswerSettleTime{500};

    explicit StatusTabModel(StatusTabSources sources, QObject* parent = nullptr);
    ~StatusTabModel() override;

    QString deviceCaption() const;
    QString deviceName() const { return deviceName_; }
    QString deviceSymbol() const { return deviceSymbol_; }
    bool deviceConnected() const { return deviceConnected_; }
    QString connectedText() const;
    QString connectButtonText() const;
    QString engineSymbol() const { return engineSymbol_; }
    QString engineLabel() const { return engineLabel_; }
    QColor asrDotColor() const;
    QString asrText() const { return asrText_; }
    bool asrUnconfigured() const { return asrUnconfigured_; }
    QString unconfiguredText() const;
    QString sessionsTitle() const;
    QStringList providerChips() const { return providerChips_; }
    QString activeCountText() const;
    QString emptyText() const;
    bool hasInactive() const { return inactiveCards_.count() > 0; }
    QString inactiveFoldText() const;
    bool showInactive() const { return showInactive_; }
    StatusCardModel* activeCards() { return &activeCards_; }
    StatusCardModel* inactiveCards() { return &inactiveCards_; }
    ChatSectionModel* chatSection() { return chatSection_ ? chatSection_ : &noChat_; }
    void setChatSection(ChatSectionModel* section);
    int languageRevision() const { return languageRevision_; }
    QObject* usageSection() const { return usageSection_; }
    void setUsageSection(QObject* section);
    // The agent providers in the tab's order, built anew (the usage cards are built from them).
    std::vector<std::unique_ptr<AgentProvider>> providers() const;

    // One of the sources changed: publish within kPublishPace.
    Q_INVOKABLE void sourcesChanged();
    // Publishes now (the first build, and tests).
    void refresh();

    Q_INVOKABLE void connectDevice();
    Q_INVOKABLE void openVoiceSettings();
    Q_INVOKABLE void toggleInactive();
    Q_INVOKABLE void toggleDirectInput(const QString& sessionId);
    Q_INVOKABLE void openSession(const QString& sessionId);
    Q_INVOKABLE void allow(const QString& sessionId);
    Q_INVOKABLE void deny(const QString& sessionId);
    Q_INVOKABLE void handBack(const QString& sessionId);
    Q_INVOKABLE void goHandle(const QString& sessionId);

    // The session as last published; none when it has no card.
    std::optional<HookSession> session(const std::string& id) const;

signals:
    void changed();
    // A click on the answer buttons of the card of `sessionId` was refused (see kAnswerSettleTime):
    // the card shows the user its request.
    void answerRefused(const QString& sessionId);
    void languageRevisionChanged();
    void usageSectionChanged();
    void chatSectionChanged();

private:
    enum class Answer { allow, deny, handBack };
    KeyedCardModel::Card buildCard(const HookSession& session, bool inactive);
    // Puts `active` (in card order) into the order last shown, with new cards after; a card
    // shown last whose session has just ended is moved from `inactive` to keep its place.
    // Returns the ids of those ended sessions.
    std::set<std::string> keepPlaces(std::vector<HookSession>& active,
                                     std::vector<HookSession>& inactive) const;
    void answer(const QString& sessionId, Answer answer);
    void requestToggleExclusive(const HookSession& session);

    StatusTabSources sources_;
    PacedCall publish_;
    StatusCardModel activeCards_, inactiveCards_;
    std::map<std::string, HookSession> sessions_;
    std::set<std::string> answered_;  // requests answered from this view: session id + tool-use id
    // The active cards as last published, and whether one of them offered answer buttons: then
    // the next publication keeps every card where it was, so that a click aimed at a request's
    // button never lands on another request's that took its place. A request that comes while
    // one is shown gets its card after them; the card order returns once none is shown.
    std::vector<std::string> shownOrder_;
    bool holdingPlaces_ = false;
    // Per card (session id): the request whose answer buttons it shows, and when the buttons of
    // another request were last on it.
    struct ShownButtons {
        std::string request;
        std::optional<MonoTime> otherUntil;
    };
    std::map<std::string, ShownButtons> shownButtons_;
    void noteButtons(const std::string& sessionId, const std::string& request);
    Clock& clock() const { return sources_.clock ? *sources_.clock : Clock::instance(); }
    QString deviceName_, deviceSymbol_, engineSymbol_, engineLabel_, asrText_;
    VoiceInputState::Kind asrKind_ = VoiceInputState::Kind::idle;
    bool deviceConnected_ = false, asrUnconfigured_ = false, showInactive_ = false;
    QStringList providerChips_;
    int activeCount_ = 0;
    int languageRevision_ = 0;
    bool lightScheme_ = true;
    QObject* usageSection_ = nullptr;
    ChatSectionModel noChat_;
    ChatSectionModel* chatSection_ = nullptr;
};

}  // namespace kh
