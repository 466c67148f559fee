#pragma once
// The developer self-test of the two local recognisers, switched on by the environment variable
// KLH_TPASS_SMOKE: the two-pass recogniser is fed a test WAV in 3,200-sample chunks as the voice
// road does, the offline recogniser recognises the same audio whole, and the three texts are
// printed side by side on standard error. Exit statuses: 0 after a run, 2 when the two-pass
// recogniser cannot be created, 3 when the test file cannot be read.

#include "asr/local/funasr_runtime.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace kh {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> processEnv(const char* name);

// Runs the self-test and returns its exit status. Without a runtime, the process-wide one is loaded.
int runTpassSmoke(const EnvLookup& env, std::ostream& err,
                  std::shared_ptr<const FunasrRuntime> runtime = nullptr);

// Returns at once unless KLH_TPASS_SMOKE is present; then runs the self-test program (beside this
// executable, or on PATH) as a subprocess, passes its output on and ends the process with its status.
void runTpassSmokeIfRequested();

// The name of the self-test program.
inline constexpr const char* kTpassSmokeProgram = "kh-tpass-smoke";

}  // namespace kh
