#pragma once
// The pad's two assistant screens as the application assembles them: the prompt template store
// and the recommendation controller, the skill store, the focused-text service and the
// input-assistant coordinator, with the device link's callbacks and the voice road's instruction
// taker. Made by the composition root; every neighbour is reached through a getter at the moment
// of use, so one that is gone counts as absent. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "assist/focused_text_service.h"
#include "assist/prompt_context.h"
#include "base/clock.h"

namespace kh {

class Accessibility;
class BLEManager;
class CredentialStore;
class FailurePanelWindow;
class HttpClient;
class InputAssistantCoordinator;
class InputAssistantSkillStore;
class InputRouter;
class KeyboardSimulator;
class PromptRecommendationController;
class PromptTemplateStore;
class SettingsStore;
class VoiceInputManager;

struct AssistantServicesDeps {
    SettingsStore* settings = nullptr;  // required
    Clock* clock = nullptr;             // the process clock when null
    std::function<BLEManager*()> deviceLink;
    std::function<InputRouter*()> router;
    // The application in front (none when the window system tells nothing).
    std::function<PromptForegroundApplication()> foreground;
    // The selection and the two session maps, read at once on the main thread.
    std::function<PromptSessionSources()> sessions;
    Accessibility* accessibility = nullptr;  // none: every capture is refused as inaccessible
    KeyboardSimulator* keyboard = nullptr;
    // The failure panel; absent: the panel window of the input assistant (made at the first
    // failure, when the process has a window system).
    std::function<void(const std::string& message, std::optional<ScreenRect> near)> showError;
    // Made on first use when empty: the HTTP client and the credential store of the fast LLM.
    std::function<std::unique_ptr<HttpClient>()> makeHttp;
    std::function<std::unique_ptr<CredentialStore>()> makeCredentials;
};

class AssistantServices {
public:
    explicit AssistantServices(AssistantServicesDeps deps);
    ~AssistantServices();

    // The template store, the controller and the link's prompt callbacks (once).
    void wirePromptRecommendations();
    // The skill store, the focused-text service, the coordinator, the link's assistant callbacks
    // and the voice manager's instruction taker (once).
    void wireInputAssistant(VoiceInputManager* voice);

    PromptTemplateStore* templates() const { return templates_.get(); }
    PromptRecommendationController* prompts() const { return prompts_.get(); }
    InputAssistantSkillStore* skills() const { return skills_.get(); }
    InputAssistantCoordinator* assistant() const { return assistant_.get(); }
    // The failure panel's window once a failure was shown (null before, and with showError set).
    FailurePanelWindow* failurePanel() const { return failurePanel_.get(); }

private:
    HttpClient& http();
    void showFailure(const std::string& message, std::optional<ScreenRect> near);
    CredentialStore* credentials();

    AssistantServicesDeps deps_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<CredentialStore> credentials_;
    bool credentialsMade_ = false;
    std::unique_ptr<PromptTemplateStore> templates_;
    std::unique_ptr<PromptRecommendationController> prompts_;
    std::unique_ptr<InputAssistantSkillStore> skills_;
    std::unique_ptr<FocusedTextService> text_;
    std::unique_ptr<InputAssistantCoordinator> assistant_;
    std::unique_ptr<FailurePanelWindow> failurePanel_;
};

}  // namespace kh
