#include "app/agent_app_activation.h"

#include "agents/approval/agent_app_activators.h"
#include "base/app_paths.h"
#include "base/clock.h"
#include "base/serial_queue.h"
#include "platform/app_activator.h"
#include "routing/jump_target.h"

#include <utility>

namespace kh {

namespace {

// The activators' timer as the worker sees it: armed on the main clock, run on the worker, and
// dropped once the activation is gone.
class WorkerClock final : public Clock {
public:
    WorkerClock(Clock& main, std::function<void(std::function<void()>)> toWorker)
        : main_(main), toWorker_(std::move(toWorker)) {}
    WallTime now() const override { return main_.now(); }
    MonoTime monotonic() const override { return main_.monotonic(); }
    TimerId singleShot(Millis delay, std::function<void()> fn) override {
        postToMain([main = &main_, toWorker = toWorker_, delay, fn = std::move(fn)]() mutable {
            main->singleShot(delay, [toWorker, fn = std::move(fn)]() mutable { toWorker(std::move(fn)); });
        });
        return 0;
    }
    TimerId repeating(Millis, std::function<void()>) override { return 0; }  // the activators have none
    void cancel(TimerId) override {}

private:
    Clock& main_;
    std::function<void(std::function<void()>)> toWorker_;
};

}  // namespace

struct AgentAppActivation::State {
    std::unique_ptr<AppActivator> apps;
    std::filesystem::path records;
    std::unique_ptr<WorkerClock> clock;
    SerialQueue worker{"agent-app-activation"};  // last: its jobs end before what they use goes
};

AgentAppActivation::AgentAppActivation(Deps deps) : state_(std::make_shared<State>()) {
    state_->apps = deps.apps ? std::move(deps.apps) : makeAppActivator();
    state_->records =
        deps.claudeSessionRecords.empty() ? AppPaths::claudeDesktopSessionsDir() : deps.claudeSessionRecords;
    // Runs on the main thread (a timer of the main clock): the state is alive or the job is dropped.
    std::weak_ptr<State> weak = state_;
    auto toWorker = [weak](std::function<void()> job) {
        if (const auto state = weak.lock()) state->worker.post(std::move(job));
    };
    state_->clock = std::make_unique<WorkerClock>(deps.clock ? *deps.clock : Clock::instance(), toWorker);
}

AgentAppActivation::~AgentAppActivation() = default;

void AgentAppActivation::codexDesktopBringToFront(std::optional<std::string> threadId) {
    State* s = state_.get();
    s->worker.post([s, threadId = std::move(threadId)] {
        CodexDesktopActivator::bringToFront(*s->apps, *s->clock, threadId);
    });
}

void AgentAppActivation::codexVSCodeBringToFront() {
    State* s = state_.get();
    s->worker.post([s] { CodexVSCodeActivator::bringToFront(*s->apps); });
}

void AgentAppActivation::claudeDesktopResume(std::string sessionId) {
    State* s = state_.get();
    s->worker.post([s, sessionId = std::move(sessionId)] {
        const auto mapping = [s](const std::string& cliSessionId) -> std::optional<std::string> {
            const auto record = ClaudeDesktopSessionResolver::mapping(cliSessionId, s->records);
            return record ? std::optional<std::string>(record->desktopSessionId) : std::nullopt;
        };
        ClaudeDesktopActivator::resume(*s->apps, sessionId, mapping);
    });
}

}  // namespace kh
