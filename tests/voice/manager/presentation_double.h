#pragma once
// A presentation overlay that records each call ("final:", "copy:", "editor:", "append:",
// "error:") and keeps the editor's submit and the error's retry for the test to run. With
// `generation` set, a final for another capsule session is refused, as a newer recording would.

#include "voice/manager/presentation.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kh::test {

class RecordingPresentation final : public PresentationOverlay {
public:
    bool isCapsuleMode() const override { return capsule; }
    bool capsuleRetryPending() const override { return retryPending; }
    void showCapsuleCopy(const std::string& text, std::optional<int>) override {
        calls.push_back("copy:" + text);
    }
    bool showCapsuleFinal(const std::string& text, std::optional<int> session) override {
        calls.push_back("final:" + text);
        return !session || !generation || *session == *generation;
    }
    bool editorSessionActive() const override { return editorOpen; }
    void appendText(const std::string& text) override { calls.push_back("append:" + text); }
    void showEditor(const std::string& text, std::function<void(const std::string&)> onSubmit) override {
        calls.push_back("editor:" + text);
        editorOpen = true;
        submit = std::move(onSubmit);
    }
    void showError(const std::string& message, std::optional<int>, std::function<void()> onRetry) override {
        calls.push_back("error:" + message);
        retry = std::move(onRetry);
    }
    bool capsule = true, retryPending = false, editorOpen = false;
    std::optional<int> generation;  // absent: every session is the newest
    std::vector<std::string> calls;
    std::function<void(const std::string&)> submit;
    std::function<void()> retry;
};

}  // namespace kh::test
