#pragma once
// Shared helpers of the cloud recogniser's server tests: running a task to its end with its
// failure captured, a client pointed at the fake server, and the debug log of the test.

#include "asr/asr_error.h"
#include "asr/doubao_asr_client.h"
#include "asr/fake_doubao_server.h"
#include "base/debug_log.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/test_files.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QtGlobal>

#include <optional>
#include <string>
#include <vector>

namespace kh::test {

// Captures what the recogniser writes to the platform log (Qt's message handler) while alive.
class PlatformLogCapture {
public:
    struct Line {
        QtMsgType type;
        std::string category;
        std::string text;
    };
    PlatformLogCapture() {
        lines().clear();
        previous_ = qInstallMessageHandler(&PlatformLogCapture::handle);
    }
    ~PlatformLogCapture() { qInstallMessageHandler(previous_); }
    PlatformLogCapture(const PlatformLogCapture&) = delete;
    PlatformLogCapture& operator=(const PlatformLogCapture&) = delete;

    // The lines of the recogniser's category.
    std::vector<Line> asrLines() const {
        std::vector<Line> out;
        for (const auto& l : lines()) {
            if (l.category == "com.brightmoor.KestreliaHost.ASR") out.push_back(l);
        }
        return out;
    }
    std::optional<Line> find(const std::string& part) const {
        for (const auto& l : asrLines()) {
            if (l.text.find(part) != std::string::npos) return l;
        }
        return std::nullopt;
    }

private:
    static std::vector<Line>& lines() {
        static std::vector<Line> l;
        return l;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        lines().push_back({type, context.category ? context.category : "", message.toStdString()});
    }
    QtMessageHandler previous_ = nullptr;
};

inline void drainEvents() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

inline std::optional<ASRError::Kind> asrKind(const std::exception_ptr& e) {
    return readErrorAs<ASRError>(e, [](const ASRError& error) { return error.kind(); });
}

inline std::optional<ASRConnectionError::Kind> connectionKind(const std::exception_ptr& e) {
    return readErrorAs<ASRConnectionError>(e, [](const ASRConnectionError& error) { return error.kind(); });
}

// The server's code of a recognition error; 0 for anything else.
inline std::int32_t serverCode(const std::exception_ptr& e) {
    return readErrorAs<ASRError>(e, [](const ASRError& error) { return error.code(); }).value_or(0);
}

inline DoubaoClientConfig testConfig(std::string app = "app-key-1", std::string access = "access-key-2") {
    DoubaoClientConfig c;
    c.appKey = std::move(app);
    c.accessKey = std::move(access);
    return c;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        logFile = dir.path() / "kestrelia.log";
        DebugLog::overridePathForTesting(logFile);
    }
    // Closing a session wakes its pending waits from the event loop; let them finish so no
    // coroutine is left suspended when the test ends.
    void TearDown() override { drainEvents(); }

    doubao::Endpoints endpoints() const {
        return {server.url(doubao::kOneShotPath), server.url(doubao::kStreamPath)};
    }
    DoubaoASRClient client(DoubaoClientConfig c = testConfig()) const {
        return DoubaoASRClient(std::move(c), endpoints());
    }

    std::string log() const {
        DebugLog::flush();
        return readFile(logFile);
    }

    TempDir dir;
    std::filesystem::path logFile;
    FakeDoubaoServer server;
};

}  // namespace kh::test
