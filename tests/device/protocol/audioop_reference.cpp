/*
 * Produces reference audio by running external programs and exchanging files with them in a
 * temporary directory. Encoding, decoding and WAV output share one path: the input is written to a
 * file, a Python script converts it in the requested mode, and the result is read back. Speech is
 * synthesized by one tool, converted by a second and then parsed as WAV. A missing tool or a
 * failed run comes back as an empty optional.
 */
#include "audioop_reference.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/process_runner.h"
#include "device/protocol/wav.h"
#include "support/temp_home.h"

namespace kh::test {
namespace {

// A file that cannot be opened gives an empty vector and no error, so callers check the process
// result first.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes on return, which flushes the data before the child process opens the file.
void writeBytes(const std::filesystem::path& p, const void* data, std::size_t size) {
    std::ofstream out(p, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::optional<std::vector<std::uint8_t>> run(const std::string& mode, const void* data, std::size_t size) {
    const auto python = audioopPython();
    if (!python) return std::nullopt;
    TempDir dir;
    const auto in = dir.path() / "in.bin";
    const auto out = dir.path() / "out.bin";
    writeBytes(in, data, size);
    const std::string script = std::string(KH_SOURCE_DIR) + "/tests/device/protocol/audioop_codec.py";
    if (!runProcess({*python, script, mode, in.string(), out.string()}).ok()) return std::nullopt;
    // The bytes are read while dir is still alive, since the output file lies in the temporary
    // directory.
    return readBytes(out);
}

}  // namespace

std::optional<std::string> audioopPython() {
    // The search starts processes, so its result, found or not, is kept for the rest of the run.
    static const std::optional<std::string> found = []() -> std::optional<std::string> {
        for (const std::string candidate : {"/usr/bin/python3", "python3"}) {
            const auto path =
                candidate.front() == '/' ? std::optional<std::string>(candidate) : findExecutable(candidate);
            if (!path || !std::filesystem::exists(*path)) continue;
            // Newer Python releases no longer ship audioop, so an interpreter counts only if the
            // import succeeds.
            if (runProcess({*path, "-W", "ignore", "-c", "import audioop"}).ok()) return path;
        }
        return std::nullopt;
    }();
    return found;
}

std::optional<std::vector<std::int16_t>> espeakUtterance(const std::string& sentence) {
    const auto espeak = findExecutable("espeak-ng");
    const auto sox = findExecutable("sox");
    if (!espeak || !sox) return std::nullopt;
    TempDir dir;
    const auto raw = (dir.path() / "raw.wav").string();
    const auto out = (dir.path() / "16k.wav").string();
    if (!runProcess({*espeak, "-v", "cmn", "-w", raw, sentence}).ok()) return std::nullopt;
    if (!runProcess({*sox, raw, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", out}).ok())
        return std::nullopt;
    const auto bytes = readBytes(out);
    auto wav = readPcmWav(bytes);
    if (!wav || wav->sampleRate != 16000 || wav->channels != 1) return std::nullopt;
    // The move is needed to avoid a copy, because a member of a local is not moved implicitly on
    // return.
    return std::move(wav->samples);
}

std::optional<std::vector<std::uint8_t>> audioopEncode(std::span<const std::int16_t> pcm) {
    return run("encode", pcm.data(), pcm.size_bytes());
}

std::optional<std::vector<std::int16_t>> audioopDecode(std::span<const std::uint8_t> adpcm) {
    const auto bytes = run("decode", adpcm.data(), adpcm.size());
    if (!bytes) return std::nullopt;
    std::vector<std::int16_t> out(bytes->size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>((*bytes)[2 * i] | ((*bytes)[2 * i + 1] << 8));
    return out;
}

std::optional<std::vector<std::uint8_t>> audioopWav(std::span<const std::uint8_t> adpcm) {
    return run("wav", adpcm.data(), adpcm.size());
}

}  // namespace kh::test
