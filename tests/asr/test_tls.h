#pragma once
// A throw-away self-signed certificate for 127.0.0.1, made with openssl(1) when a test runs.

#include <QSslConfiguration>

#include <filesystem>
#include <optional>
#include <string>

namespace kh::test {

struct TestTls {
    QSslConfiguration server;  // certificate and key, for the fake server
    QSslConfiguration client;  // trusts only that certificate, for the client under test
};

// Absent (with the reason in `error`) when openssl is missing or fails.
std::optional<TestTls> makeTestTls(const std::filesystem::path& dir, std::string& error);

}  // namespace kh::test
