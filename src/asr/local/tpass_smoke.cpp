/*
 * Plays one WAV through the two-pass recogniser chunk by chunk, for one or more rounds, then hands
 * the same samples to the offline recogniser in one call and prints the texts for comparison.
 * Settings come from the lookup passed in, with fallbacks for those not set. The two recognisers
 * run one after the other: the two-pass context is freed before the offline one is made. A reset
 * separates the rounds, and the closing report shows the texts of the last one.
 */
#include "asr/local/tpass_smoke.h"

#include "asr/local/pcm_wav.h"
#include "asr/local/seaco_bridge.h"
#include "asr/local/tpass_bridge.h"
#include "base/app_paths.h"
#include "l10n/app_l10n.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kh {

namespace {

// 200 ms of audio: 3,200 samples at 16,000 a second.
constexpr std::size_t kChunk = 3'200;

// Flushed on every line, so progress already reported is not lost in a buffer if a runtime call
// hangs or ends the process.
void say(std::ostream& err, const std::string& message) {
    err << message << '\n' << std::flush;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match at every position.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// Falls back to one round for anything but a plain number from 2 to 1,000,000: "3" gives 3, while
// "0", "-2", "2x" and "2000000" give 1.
int parseRounds(const std::string& text) {
    if (text.empty()) return 1;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 1;
        value = value * 10 + (c - '0');
        // Tested after each digit, so the value cannot pass 10,000,009 and a long input cannot
        // overflow it.
        if (value > 1'000'000) return 1;
    }
    return value < 2 ? 1 : static_cast<int>(value);
}

}  // namespace

std::optional<std::string> processEnv(const char* name) {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

int runTpassSmoke(const EnvLookup& env, std::ostream& err, std::shared_ptr<const FunasrRuntime> runtime) {
    const std::string models = AppPaths::modelsDir().string();
    // The fallback serves only for an absent variable; one that is set but empty gives the empty
    // text.
    auto get = [&](const char* name, std::string fallback) {
        return env(name).value_or(std::move(fallback));
    };
    const std::string modelDir = get("KLH_TPASS_MODEL_DIR", models + "/seaco-paraformer-zh-2024-2");
    const std::string onlineDir = get("KLH_TPASS_ONLINE_DIR", models + "/tpass-smoke/online");
    const std::string vadDir = get("KLH_TPASS_VAD_DIR", models + "/tpass-smoke/vad");
    const std::string puncDir = get("KLH_TPASS_PUNC_DIR", models + "/tpass-smoke/punc");
    const std::string wavPath = get("KLH_TPASS_WAV", "/tmp/tpass_test16k.wav");

    say(err, "[tpass-smoke] init\n  model=" + modelDir + "\n  online=" + onlineDir + "\n  vad=" + vadDir +
                 "\n  punc=" + puncDir);
    if (!runtime) {
        auto load = sharedFunasrRuntime();
        if (!load.runtime) say(err, "[tpass-smoke] runtime: " + load.error);
        runtime = load.runtime;
    }
    // Without a runtime the context stays null, so a failed load ends with the same status as a
    // failed init.
    FunasrTpassCtx* ctx = runtime ? funasr_tpass_init(runtime, modelDir.c_str(), onlineDir.c_str(),
                                                      vadDir.c_str(), puncDir.c_str(), 1)
                                  : nullptr;
    if (!ctx) {
        say(err, "[tpass-smoke] init FAILED (nil ctx)");
        return 2;
    }
    say(err, "[tpass-smoke] init OK");

    // The variable separates hotwords by commas, the recogniser by line feeds: "alpha 20,beta 10"
    // becomes two lines, echoed below as "alpha 20 | beta 10".
    const std::string hotwords = replaceAll(env("KLH_TPASS_HOTWORDS").value_or(""), ",", "\n");
    funasr_tpass_set_hotwords(ctx, hotwords.c_str());
    if (!hotwords.empty()) say(err, "[tpass-smoke] hotwords: " + replaceAll(hotwords, "\n", " | "));

    std::ifstream in(wavPath, std::ios::binary);
    std::string wav;
    if (in) wav.assign(std::istreambuf_iterator<char>(in), {});
    // Reading through buffer iterators leaves the stream's state alone, so a bad stream here means
    // the file did not open. A file of 44 bytes or fewer has no room for audio after the header.
    if (!in || wav.size() <= 44) {
        say(err, "[tpass-smoke] wav read FAILED: " + wavPath);
        funasr_tpass_free(ctx);
        return 3;
    }
    const LenientWavAudio audio = readWavAudioLeniently(wav);
    const auto& samples = audio.samples;
    char line[128];
    std::snprintf(line, sizeof line, "[tpass-smoke] dataOff=%d samples=%d (%.1fs)",
                  static_cast<int>(audio.offset), static_cast<int>(samples.size()),
                  static_cast<double>(samples.size()) / 16000.0);
    say(err, line);

    const int rounds = parseRounds(env("KLH_TPASS_ROUNDS").value_or("1"));
    std::string partial, definitive;
    for (int round = 1; round <= rounds; ++round) {
        partial.clear();
        for (std::size_t at = 0; at < samples.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, samples.size() - at);
            // Set for the chunk that reaches the end: 8,000 samples go out as 3,200, 3,200 and
            // 1,600, and only the third is final.
            const bool last = at + n >= samples.size();
            // Copied into a string at once, because the next feed overwrites the text the pointer
            // leads to.
            const std::string piece =
                funasr_tpass_feed(ctx, samples.data() + at, static_cast<int>(n), last ? 1 : 0);
            if (!last) partial += piece;
        }
        // Also a copy, so it outlives the reset and the free below.
        definitive = funasr_tpass_definitive(ctx);
        if (rounds > 1) {
            const std::string tag = "[round " + std::to_string(round) + "/" + std::to_string(rounds) + "] ";
            say(err, tag + "partial: " + partial);
            say(err, tag + "final:   " + definitive);
        }
        // Not done after the last round, as the context is freed next.
        if (round < rounds) funasr_tpass_reset(ctx);
    }
    funasr_tpass_free(ctx);

    // Stays in the report when the offline context cannot be made.
    std::string offline = AppL10n::tr("<seaco init 失败>");
    std::error_code ec;
    const std::string seacoPunc = modelDir + "/punc";
    // With the error code, an unreadable path counts as absent instead of throwing; the recogniser
    // then runs without punctuation.
    const bool hasPunc = std::filesystem::exists(seacoPunc, ec);
    if (FunasrShimCtx* seaco =
            funasr_seaco_init(runtime, modelDir.c_str(), hasPunc ? seacoPunc.c_str() : nullptr, 1)) {
        funasr_seaco_set_hotwords(seaco, "");
        const char* text = funasr_seaco_infer_pcm(seaco, samples.data(), static_cast<int>(samples.size()));
        offline = text ? text : "";
        funasr_seaco_free(seaco);
    }

    say(err, AppL10n::tr("\n========== 本地 ASR 三方对比 =========="));
    say(err, AppL10n::tr("① tpass 在线累积(流式实时显示的):\n   %@", partial));
    say(err, AppL10n::tr("② tpass 最终定稿(2pass offline):\n   %@", definitive));
    say(err, AppL10n::tr("③ 离线整段 SeACo(非流式路径):\n   %@", offline));
    say(err, "=======================================");
    return 0;
}

}  // namespace kh
