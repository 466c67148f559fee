#pragma once
// Shared helpers of the cloud recogniser's server tests: running a task to its end with its
// failure captured, a client pointed at the fake server, and the debug log of the test.

#include "asr/asr_error.h"
#include "asr/doubao_asr_client.h"
#include "asr/fake_doubao_server.h"
#include "base/debug_log.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kh::test {

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task) {
    Outcome<T> o;
    try {
        o.value = co_await task;
    } catch (...) {
        o.error = std::current_exception();
    }
    co_return o;
}

inline QCoro::Task<Outcome<bool>> capture(QCoro::Task<void> task) {
    Outcome<bool> o;
    try {
        co_await task;
        o.value = true;
    } catch (...) {
        o.error = std::current_exception();
    }
    co_return o;
}

// Runs a task to its end (QCoro::waitFor alone would never return for a task that throws).
template <typename T>
auto run(QCoro::Task<T> task) {
    return QCoro::waitFor(capture(std::move(task)));
}

inline void drainEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

inline std::optional<ASRError::Kind> asrKind(const std::exception_ptr& e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const ASRError& err) {
        return err.kind();
    } catch (...) {
    }
    return std::nullopt;
}

inline std::optional<ASRConnectionError::Kind> connectionKind(const std::exception_ptr& e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const ASRConnectionError& err) {
        return err.kind();
    } catch (...) {
    }
    return std::nullopt;
}

inline std::int32_t serverCode(const std::exception_ptr& e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const ASRError& err) {
        return err.code();
    } catch (...) {
    }
    return 0;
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
        RizezeZeruZuvarirUredaru::overridePathForTesting(logFile);
    }

    doubao::Endpoints endpoints() const {
        return {server.url(doubao::kOneShotPath), server.url(doubao::kStreamPath)};
    }
    DoubaoASRClient client(DoubaoClientConfig c = testConfig()) const { return DoubaoASRClient(std::move(c), endpoints()); }

    std::string log() const {
        std::ifstream in(logFile);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    TempDir dir;
    std::filesystem::path logFile;
    FakeDoubaoServer server;
};

}  // namespace kh::test
