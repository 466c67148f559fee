// The prewarm of the project engine: loads the second local streaming engine with the hotwords of
// the full current context ahead of the next recording, so a stream with that signature can run
// on it at once. Part of StreamingDriver.

#include "base/debug_log.h"
#include "base/settings.h"
#include "voice/manager/engine_selection.h"
#include "voice/manager/hotwords.h"
#include "voice/manager/streaming_driver.h"

namespace kh {

// Builds the context with project words and delegates to the overload below; without hotwords the
// signature is empty and there is nothing to load.
void StreamingDriver::prewarmProjectStreamingHotwords() {
    if (selectedEngine(*deps_.settings) == ASREngine::doubao) return;
    const auto dirs = localStreamingDirs();
    if (!dirs) return;
    const ASRContext context = deps_.buildContext ? deps_.buildContext(true) : ASRContext{};
    const std::string signature = hotwordSignature(context.hotwords);
    if (signature.empty()) return;
    prewarmProjectStreamingHotwords(context, *dirs, signature);
}

void StreamingDriver::prewarmProjectStreamingHotwords(const ASRContext& context,
                                                      const LocalStreamingDirs& dirs,
                                                      const std::string& signature) {
    if (signature == projectReadySignature_) return;
    // The weak pointer still has an owner while a stream uses the project engine; reloading or
    // resetting the engine then would disturb that stream.
    if (!projectStreamingSession_.expired()) {
        DebugLog::log("[ASR stream] project hotwords prewarm skipped: stream active");
        return;
    }
    // A non-null prewarmTask_ means a run is in progress. A second request is dropped, not queued.
    if (prewarmTask_) return;
    if (!projectEngine_) return;
    projectPrewarmSignature_ = signature;
    DebugLog::log("[ASR stream] project hotwords prewarm begin count=" +
                  std::to_string(context.hotwords.size()));
    // Set before the call because the coroutine starts at once and may finish without suspending;
    // set afterwards, the mark would never be cleared.
    prewarmTask_ = std::make_shared<bool>(true);
    runPrewarm(alive_, context, dirs, signature);
}

// The context, directories and signature are copies, since the caller's references may be gone
// after the first wait. The driver may be gone too, so alive is tested after the awaits before any
// member is touched.
QCoro::Task<void> StreamingDriver::runPrewarm(Alive alive, ASRContext context, LocalStreamingDirs dirs,
                                              std::string signature) {
    LocalStreamingEngine* engine = projectEngine_;
    bool ready = false;
    try {
        ready = co_await engine->prepare(dirs);
    } catch (...) {
        ready = false;
    }
    if (!alive.lock()) co_return;
    if (ready) {
        try {
            co_await engine->reloadHotwordsIfChanged(context.hotwords);
            co_await engine->reset();
        } catch (...) {
            ready = false;
        }
        if (!alive.lock()) co_return;
    }
    if (!ready) {
        prewarmTask_.reset();
        DebugLog::log("[ASR stream] project hotwords prewarm skipped: model not ready");
        co_return;
    }
    // The signature is published only after prepare, reload and reset have all succeeded, because
    // startStreamingIfSupported takes it as permission to use this engine.
    if (projectPrewarmSignature_ == signature) {
        projectReadySignature_ = signature;
        DebugLog::log("[ASR stream] project hotwords prewarm ready count=" +
                      std::to_string(context.hotwords.size()));
    }
    prewarmTask_.reset();
}

}  // namespace kh
