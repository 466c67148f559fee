#pragma once
// Shared helpers of the local recogniser tests: the stand-in runtime built with the project, the
// calls it records, model folders, espeak-ng speech and running a coroutine to its end.

#include "asr/local/funasr_runtime.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/test_files.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kh::test {

std::filesystem::path standinLibrary();
std::shared_ptr<const FunasrRuntime> standinRuntime();
std::filesystem::path smokeProgram();

// Points the stand-in's call recording at a fresh file for the life of the object.
class CallLog {
public:
    CallLog();
    ~CallLog();
    std::vector<nlohmann::json> all() const;
    std::vector<nlohmann::json> calls(const std::string& fn) const;
    std::size_t count(const std::string& fn) const { return calls(fn).size(); }
    const std::filesystem::path& path() const { return file_; }

private:
    TempDir dir_;
    std::filesystem::path file_;
};

// offline/, online/, vad/, punc/ with the files the recognisers look for.
class ModelFolders {
public:
    ModelFolders();
    std::string offline() const { return (dir_.path() / "offline").string(); }
    std::string online() const { return (dir_.path() / "online").string(); }
    std::string vad() const { return (dir_.path() / "vad").string(); }
    std::string punc() const { return (dir_.path() / "punc").string(); }
    const std::filesystem::path& root() const { return dir_.path(); }
    // Adds a line to the offline folder's transcript table.
    void addTranscript(const std::string& key, const std::string& text) const;
    void makeInitFail() const;

private:
    TempDir dir_;
};

// A 16 kHz mono 16-bit WAV image of the sentence spoken by espeak-ng (voice cmn); none when
// espeak-ng or sox is missing.
std::optional<std::string> espeakWav(const std::string& sentence);
// The data of a 44-byte-header WAV as samples, and a WAV image of samples.
std::vector<std::int16_t> wavSamples(const std::string& wav);
std::string makeWav(const std::vector<std::int16_t>& samples);
// The stand-in's transcript key: SHA-256 of the samples without leading and trailing zeros.
std::string transcriptKey(const std::vector<std::int16_t>& samples);
// A tone loud enough to count as speech for the stand-in's voice activity detector.
std::vector<std::int16_t> tone(std::size_t count);

}  // namespace kh::test
