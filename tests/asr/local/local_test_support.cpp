#include "asr/local/local_test_support.h"

#include "base/process_runner.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kh::test {

std::filesystem::path standinLibrary() {
    return std::filesystem::path(KH_BINARY_DIR) / "runtime/libfunasr_standin.so";
}

std::shared_ptr<const FunasrRuntime> standinRuntime() {
    // The library is loaded once per process and shared by the tests; a failed load is kept as
    // well and gives a null runtime each time.
    static auto load = loadFunasrRuntime(standinLibrary());
    return load.runtime;
}

std::filesystem::path smokeProgram() {
    return std::filesystem::path(KH_BINARY_DIR) / "src/app/kh-tpass-smoke";
}

// The variable belongs to the whole process, so logs must not overlap: a second one redirects the
// recording, and destroying either ends it.
CallLog::CallLog() : file_(dir_.path() / "calls.jsonl") {
    ::setenv("KH_FUNASR_CALL_LOG", file_.c_str(), 1);
}

CallLog::~CallLog() {
    ::unsetenv("KH_FUNASR_CALL_LOG");
}

std::vector<nlohmann::json> CallLog::all() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(readFile(file_));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::vector<nlohmann::json> CallLog::calls(const std::string& fn) const {
    std::vector<nlohmann::json> out;
    for (auto& c : all())
        if (c["fn"] == fn) out.push_back(c);
    return out;
}

ModelFolders::ModelFolders() {
    for (const char* sub : {"online", "vad", "punc"})
        writeFile(dir_.path() / sub / "model_quant.onnx", "stand-in");
    for (const char* name : {"config.yaml", "am.mvn", "model_quant.onnx", "model_eb.onnx", "tokens.json"})
        writeFile(dir_.path() / "offline" / name, "stand-in");
}

// Appends, so repeated calls add up. The tab separates the fields and must not occur in the key.
void ModelFolders::addTranscript(const std::string& key, const std::string& text) const {
    std::ofstream(dir_.path() / "offline" / "transcripts.tsv", std::ios::app) << key << '\t' << text << '\n';
}

// The marker stays as long as the folder does, so call this after the initialisations that should
// succeed.
void ModelFolders::makeInitFail() const {
    writeFile(dir_.path() / "offline" / "standin-fail-init", "");
}

// Also gives none when either program fails.
std::optional<std::string> espeakWav(const std::string& sentence) {
    if (!findExecutable("espeak-ng") || !findExecutable("sox")) return std::nullopt;
    TempDir dir;
    const auto raw = (dir.path() / "raw.wav").string();
    const auto out = (dir.path() / "16k.wav").string();
    if (!runProcess({"espeak-ng", "-v", "cmn", "-w", raw, sentence}).ok()) return std::nullopt;
    if (!runProcess({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", out}).ok())
        return std::nullopt;
    return readFile(out);
}

std::vector<std::int16_t> wavSamples(const std::string& wav) {
    // The image must hold at least the 44 header bytes, since the subtraction is unsigned. An odd
    // last byte is dropped.
    std::vector<std::int16_t> s((wav.size() - 44) / 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(static_cast<unsigned char>(wav[44 + 2 * i]) |
                                         (static_cast<unsigned char>(wav[45 + 2 * i]) << 8));
    return s;
}

std::string makeWav(const std::vector<std::int16_t>& samples) {
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 255), char((v >> 8) & 255), char((v >> 16) & 255), char((v >> 24) & 255)};
    };
    auto le16 = [](std::uint16_t v) { return std::string{char(v & 255), char(v >> 8)}; };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    // 36 is the header without its first 8 bytes: 1600 samples give 3200 data bytes, a RIFF size
    // of 3236 and 3244 bytes in all.
    std::string w = "RIFF" + le32(bytes + 36) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(16000) +
                    le32(32000) + le16(2) + le16(16) + "data" + le32(bytes);
    for (auto s : samples)
        w += le16(static_cast<std::uint16_t>(s));
    return w;
}

std::string transcriptKey(const std::vector<std::int16_t>& samples) {
    // For {0, 0, 5, 0} b ends at 2 and e at 3, so two bytes are hashed. Silence alone leaves them
    // equal and hashes nothing.
    std::size_t b = 0, e = samples.size();
    while (b < e && samples[b] == 0)
        ++b;
    while (e > b && samples[e - 1] == 0)
        --e;
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(samples.data() + b, (e - b) * 2, digest, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        static const char* d = "0123456789abcdef";
        hex += d[digest[i] >> 4];
        hex += d[digest[i] & 15];
    }
    return hex;
}

std::vector<std::int16_t> tone(std::size_t count) {
    std::vector<std::int16_t> s(count);
    // A square wave with a period of 32 samples, 500 Hz at 16 kHz. No sample is zero, so
    // transcriptKey trims nothing.
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<std::int16_t>((i % 32) < 16 ? 4000 : -4000);
    return s;
}

}  // namespace kh::test
