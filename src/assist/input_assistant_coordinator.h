#pragma once
// InputAssistantCoordinator: the pad's input-assistant screen. An open request captures the
// focused field and sends a preview and up to eight skill titles; a pick (or an instruction spoken
// into Button A) sends the text and the instruction to the fast LLM and puts the answer in place
// of the captured text. Every step and failure goes to the pad as a 0x59 frame; failures are also
// shown next to the field. Main thread only; at most one capture or rewrite runs at a time.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assist/assistant_frames.h"
#include "assist/focused_text_service.h"
#include "assist/prompt_template.h"
#include "base/cancel.h"
#include "device/device_types.h"
#include "recognition_boost/fast_llm.h"

namespace kh {

class HttpClient;
class InputAssistantSkillStore;
class SettingsStore;

struct InputAssistantDeps {
    SettingsStore* settings = nullptr;           // required ("laboratoryInputAssistantEnabled")
    InputAssistantSkillStore* skills = nullptr;  // required
    FocusedTextService* text = nullptr;          // required
    // The device link (empty or doing nothing without one) and its largest write.
    std::function<void(const AssistantFrame& frame)> sendFrame;
    std::function<std::size_t()> maxWriteLength;  // 512 when empty
    // The fast-LLM settings; none when not configured.
    std::function<QCoro::Task<std::optional<FastLLMConfiguration>>()> configuration;
    HttpClient* http = nullptr;                       // required for rewrites
    std::function<DeviceDisplayLanguage()> language;  // selectedDeviceDisplayLanguage() when empty
    // The failure panel: a message near the field's rectangle (at the top of the screen without one).
    std::function<void(const std::string& message, std::optional<ScreenRect> near)> showError;
};

class InputAssistantCoordinator {
public:
    static constexpr const char* kEnabledKey = "laboratoryInputAssistantEnabled";
    static constexpr std::size_t kMaxCharacters = 8000;
    static constexpr std::size_t kMaxSkills = 8;
    static constexpr std::uint8_t kWiden = 0xFE;
    static const char* const kSystemText;

    explicit InputAssistantCoordinator(InputAssistantDeps deps);
    ~InputAssistantCoordinator();

    void request(std::uint8_t requestID);
    void handle(std::uint8_t requestID, std::uint8_t operation);
    void cancel(bool clearDevice);
    // The voice road: true when the utterance belonged to the assistant.
    bool executeVoiceInstruction(const std::string& spoken);
    bool isAwaitingVoiceInstruction() const { return snapshot_ && requestID_; }
    void rejectEmptyVoiceInstruction();

    static std::string userText(const std::string& instruction, const std::string& source);

    std::optional<std::uint8_t> requestID() const { return requestID_; }
    const FocusedTextSnapshotRef& snapshot() const { return snapshot_; }

private:
    QCoro::Task<void> runCapture(std::weak_ptr<bool> alive, CancelToken token, std::uint8_t requestID);
    QCoro::Task<void> runRewrite(std::weak_ptr<bool> alive, CancelToken token, std::uint8_t requestID,
                                 FocusedTextSnapshotRef s, std::string instruction);
    void execute(const std::string& instruction);
    void fail(InputAssistantFailureKind kind, bool fatal);
    void send(const AssistantFrame& frame);
    void sendReady();
    DeviceDisplayLanguage language() const;

    InputAssistantDeps deps_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    FocusedTextSnapshotRef snapshot_;
    std::optional<std::uint8_t> requestID_;
    std::vector<InputAssistantSkillDefinition> activeSkills_;
    std::optional<CancelToken> task_;
    bool rewriting_ = false;
};

}  // namespace kh
