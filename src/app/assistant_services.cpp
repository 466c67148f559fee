/*
 * Builds the objects behind two assistant screens and joins them to the device link and the voice
 * manager. Each wiring method makes its stores first, fills a struct of closures, creates its
 * controller from that, and installs the link's callbacks last. The closures reach neighbours
 * through copied getters, or reach this object after testing a weak pointer to alive_. Both
 * features share one HTTP client and one credential store, which are made when first asked for.
 */
#include "app/assistant_services.h"

#include <QGuiApplication>

#include "assist/focused_text_keyboard.h"
#include "assist/input_assistant_coordinator.h"
#include "assist/input_assistant_skill_store.h"
#include "assist/prompt_recommendation_controller.h"
#include "assist/prompt_template_store.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "platform/accessibility.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "recognition_boost/fast_llm.h"
#include "routing/input_router.h"
#include "routing/keyboard_simulator.h"
#include "ui/assist/failure_panel_window.h"
#include "ui/kit/ui_kit.h"
#include "voice/manager/voice_input_manager.h"

namespace kh {

namespace {

// Without an accessibility adapter nothing is trusted: every capture is refused.
class NoAccessibility final : public Accessibility {
public:
    bool isTrusted() const override { return false; }
    bool requestTrust() override { return false; }
    std::optional<FocusedApplication> focusedApplication() override { return std::nullopt; }
    std::optional<AccessibleElement> focusedElement() override { return std::nullopt; }
    std::optional<std::string> value(const AccessibleElement&) override { return std::nullopt; }
    bool setValue(const AccessibleElement&, const std::string&) override { return false; }
    std::optional<TextRange> selectedRange(const AccessibleElement&) override { return std::nullopt; }
    bool setSelectedRange(const AccessibleElement&, TextRange) override { return false; }
};

}  // namespace

AssistantServices::AssistantServices(AssistantServicesDeps deps) : deps_(std::move(deps)) {}

// Defined here because the header only forward-declares types held by unique_ptr, and deleting
// them needs their full definitions. Members go in reverse order of declaration, so each
// controller is destroyed before the stores and the text service it points to. Keep that order in
// the header.
AssistantServices::~AssistantServices() = default;

// The client stays the same for the life of this object, so callers may keep its address. A
// makeHttp that is set has to return a client, because the result is dereferenced.
HttpClient& AssistantServices::http() {
    if (!http_) http_ = deps_.makeHttp ? deps_.makeHttp() : makeHttpClient();
    return *http_;
}

// Null is a valid result here. The separate flag records that the maker has run, so a maker that
// returned null is not called again on the next load.
CredentialStore* AssistantServices::credentials() {
    if (!credentialsMade_) {
        credentialsMade_ = true;
        credentials_ = deps_.makeCredentials ? deps_.makeCredentials() : makeCredentialStore();
    }
    return credentials_.get();
}

void AssistantServices::showFailure(const std::string& message, std::optional<ScreenRect> near) {
    // Without a window system (a console run) the log line is all there is.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    // The window is made at the first failure and reused for later ones.
    if (!failurePanel_)
        failurePanel_ = std::make_unique<FailurePanelWindow>(deps_.clock ? *deps_.clock : Clock::instance(),
                                                             installViewKit);
    failurePanel_->show(message, near);
}

void AssistantServices::wirePromptRecommendations() {
    // prompts_ is assigned near the end of the method and doubles as the mark that the wiring was
    // done.
    if (prompts_) return;
    templates_ = std::make_unique<PromptTemplateStore>(*deps_.settings);
    // The closures hold a weak pointer, so they can test for this object without keeping alive_
    // itself in being.
    std::weak_ptr<bool> alive = alive_;
    PromptRecommendationDeps d;
    d.settings = deps_.settings;
    d.store = templates_.get();
    d.clock = deps_.clock;
    const auto link = deps_.deviceLink;
    d.sendFrame = [link](const AssistantFrame& frame) {
        // The link is looked up again for each frame; a frame that finds none is dropped.
        if (BLEManager* l = link ? link() : nullptr) l->sendPromptRecommendationFrame(frame);
    };
    d.sendRecommendations = [link](std::uint8_t id, std::vector<std::string> titles) {
        if (BLEManager* l = link ? link() : nullptr)
            l->sendPromptRecommendations(id, std::move(titles), prompt_frames::ready);
    };
    const auto foreground = deps_.foreground;
    const auto sessions = deps_.sessions;
    GitRunner git = makeGitRunner();
    d.contextProvider = [foreground, sessions, git]() -> QCoro::Task<PromptRecommendationContext> {
        PromptForegroundApplication app = foreground ? foreground() : PromptForegroundApplication{};
        std::optional<HookSession> session;
        // The session is chosen with the help of the front application, so this has to come before
        // app is moved into the call below. Without a session source the context is collected with
        // no session.
        if (sessions) session = choosePromptSession(app, sessions());
        PromptRecommendationContext c =
            co_await collectPromptContext(std::move(session), std::move(app), git);
        co_return c;
    };
    // Each call loads the configuration again rather than keeping an earlier one. An empty result
    // means that no ranker is available, for instance because the configuration is incomplete.
    d.ranker = [this, alive]() -> QCoro::Task<std::optional<PromptRanker>> {
        if (!alive.lock()) co_return std::nullopt;
        const FastLLMConfiguration config =
            co_await FastLLMConfiguration::load(*deps_.settings, credentials());
        if (!alive.lock() || !config.isConfigured()) co_return std::nullopt;
        // The client is first needed here, past the configuration check, so an unconfigured model
        // does not cause one to be made. The ranker takes its own copy of the configuration but
        // only a plain pointer to the client, which this object owns.
        HttpClient* h = &http();
        PromptRanker ranker =
            [config, h, alive](
                PromptRecommendationContext c,
                std::vector<PromptTemplateDefinition> t) -> QCoro::Task<std::vector<std::string>> {
            if (!alive.lock()) co_return std::vector<std::string>{};
            std::vector<std::string> ids =
                co_await prompt_ranker::rank(config, *h, std::move(c), std::move(t));
            co_return ids;
        };
        co_return ranker;
    };
    const auto router = deps_.router;
    d.routePrompt = [router](const std::string& body) {
        if (InputRouter* r = router ? router() : nullptr) r->routePromptText(body, InputSource::bleButtonB);
    };
    prompts_ = std::make_unique<PromptRecommendationController>(std::move(d));
    // The callbacks use prompts_ without a null test, so they are installed only after it is
    // assigned. The link has to exist by now, since a second call returns at the top.
    if (BLEManager* l = link ? link() : nullptr) {
        l->callbacks.onPromptRecommendationRequest = [this, alive](std::uint8_t id) {
            if (alive.lock()) prompts_->request(id);
        };
        l->callbacks.onDynamicPromptSelect = [this, alive](std::uint8_t id, std::uint8_t index) {
            if (alive.lock()) prompts_->select(id, index);
        };
    }
}

void AssistantServices::wireInputAssistant(VoiceInputManager* voice) {
    if (assistant_) return;
    std::weak_ptr<bool> alive = alive_;
    skills_ = std::make_unique<InputAssistantSkillStore>(*deps_.settings);

    FocusedTextService::Deps t;
    static NoAccessibility none;
    t.accessibility = deps_.accessibility ? deps_.accessibility : &none;
    t.clock = deps_.clock;
    t.isTerminal = [](std::string_view appId) { return KeyboardSimulator::isTerminalApp(appId); };
    if (KeyboardSimulator* keyboard = deps_.keyboard) t.keyboard = focusedTextKeyboard(*keyboard);
    // Made before the coordinator, which receives plain pointers to this service and to the skill
    // store.
    text_ = std::make_unique<FocusedTextService>(std::move(t));

    InputAssistantDeps d;
    d.settings = deps_.settings;
    d.skills = skills_.get();
    d.text = text_.get();
    const auto link = deps_.deviceLink;
    d.sendFrame = [link](const AssistantFrame& frame) {
        if (BLEManager* l = link ? link() : nullptr) l->sendInputAssistantFrame(frame);
    };
    d.maxWriteLength = [link]() -> std::size_t {
        BLEManager* l = link ? link() : nullptr;
        // With no link the length is 0, so nothing can be written.
        return l ? l->maximumWriteLength() : 0;
    };
    d.configuration = [this, alive]() -> QCoro::Task<std::optional<FastLLMConfiguration>> {
        if (!alive.lock()) co_return std::nullopt;
        const FastLLMConfiguration config =
            co_await FastLLMConfiguration::load(*deps_.settings, credentials());
        // An incomplete configuration is reported the same way as none at all.
        if (!config.isConfigured()) co_return std::nullopt;
        co_return config;
    };
    // The coordinator takes a plain pointer, so the client is made during this wiring, not at the
    // first request as for the prompt ranker.
    d.http = &http();
    if (deps_.showError)
        d.showError = deps_.showError;
    else
        d.showError = [this, alive](const std::string& message, std::optional<ScreenRect> near) {
            if (alive.lock()) showFailure(message, near);
        };
    assistant_ = std::make_unique<InputAssistantCoordinator>(std::move(d));

    if (BLEManager* l = link ? link() : nullptr) {
        l->callbacks.onInputAssistantRequest = [this, alive](std::uint8_t id) {
            if (alive.lock()) assistant_->request(id);
        };
        l->callbacks.onInputAssistantAction = [this, alive](std::uint8_t id, std::uint8_t operation) {
            if (alive.lock()) assistant_->handle(id, operation);
        };
    }
    // A null manager leaves out voice instructions only; the rest stays wired. A later call cannot
    // add them, because assistant_ is set by then.
    if (voice) {
        InstructionTaker taker;
        // Once this object is gone the answer is false, so no instruction is awaited.
        taker.waiting = [this, alive] { return alive.lock() && assistant_->isAwaitingVoiceInstruction(); };
        taker.execute = [this, alive](const std::string& instruction) {
            if (alive.lock()) assistant_->executeVoiceInstruction(instruction);
        };
        taker.failVoiceEmpty = [this, alive] {
            if (alive.lock()) assistant_->rejectEmptyVoiceInstruction();
        };
        voice->setInstructionTaker(std::move(taker));
    }
}

}  // namespace kh
