#pragma once
// A large recognition history on disk for the tests of its trimming: `history.json` with many
// completed records, newest first, every other one with a small audio file in the audio folder;
// and a removal double for the history's audio-removal worker that holds the first removal until
// released and records the thread of every removal.

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/ids_time.h"
#include "voice/recognition_record_json.h"
#include "voice/voice_types.h"

namespace kh::test {

struct SeededHistory {
    std::vector<RecognitionRecord> records;  // newest first
    std::size_t withAudio = 0;
};

inline std::filesystem::path seededAudioFile(const std::filesystem::path& audioDir, std::string id) {
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::toupper(c); });
    return audioDir / (id + ".wav");
}

inline SeededHistory seedHistory(const std::filesystem::path& file, const std::filesystem::path& audioDir,
                                 std::size_t count) {
    SeededHistory seeded;
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_directories(audioDir);
    const auto newest = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    seeded.records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        RecognitionRecord r;
        r.id = makeUuid();
        r.text = "记录 " + std::to_string(i);
        r.timestamp = newest - std::chrono::seconds(60 * i);
        r.source = i % 3 == 0 ? RecognitionSource::bleDevice : RecognitionSource::microphone;
        r.isSuccess = true;
        r.phase = ProcessingPhase::completed;
        r.hasWavData = i % 2 == 1;
        if (r.hasWavData) {
            std::ofstream(seededAudioFile(audioDir, r.id), std::ios::binary) << "RIFF";
            ++seeded.withAudio;
        }
        seeded.records.push_back(std::move(r));
    }
    writeFileAtomically(file, toJson(seeded.records).dump());
    return seeded;
}

// What removes the history's audio files in a test: the first removal off the main thread waits
// until release() (or 20 s), so the test can look at the application meanwhile.
class HeldRemoval {
public:
    void operator()(const std::filesystem::path& file) {
        const bool onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        {
            std::unique_lock lock(m_);
            ++calls_;
            if (onMain) ++onMainCalls_;
            if (!started_ && !onMain) {
                started_ = true;
                cv_.notify_all();
                cv_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; });
            }
        }
        std::error_code ec;
        std::filesystem::remove(file, ec);
        std::lock_guard lock(m_);
        ++done_;
    }
    // True once a removal off the main thread is held (waits up to `limit`).
    bool waitUntilHeld(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return started_; });
    }
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }
    std::size_t calls() {
        std::lock_guard lock(m_);
        return calls_;
    }
    std::size_t done() {
        std::lock_guard lock(m_);
        return done_;
    }
    std::size_t onMainCalls() {
        std::lock_guard lock(m_);
        return onMainCalls_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool started_ = false;
    bool released_ = false;
    std::size_t calls_ = 0, done_ = 0, onMainCalls_ = 0;
};

}  // namespace kh::test
