/*
 * Runs a Python HTTP server as a child process on the loopback address and steers it through files
 * under one root folder. Published content goes below www, the control file sets how the server
 * behaves, and the request log is read back by the tests. The constructor learns the port from the
 * server's first output line, so URLs are usable only after that. The two free functions make
 * repeatable contents and their digests.
 */
#include "model_host.h"

#include "base/atomic_file.h"

#include <QDir>
#include <QStringList>

#include <openssl/evp.h>

#include <fstream>
#include <random>

namespace kh::test {

ModelHost::ModelHost(std::filesystem::path root)
    : root_(std::move(root)), control_(root_ / "control.json"), log_(root_ / "requests.log") {
    std::filesystem::create_directories(root_ / "www");
    // Written before the start so the server finds a control file from its first request.
    setControl("{}");
    process_.setProgram(QStringLiteral("python3"));
    process_.setArguments({QStringLiteral(KH_SOURCE_DIR "/tests/asr/models/model_server.py"), "--root",
                           QString::fromStdString((root_ / "www").string()), "--control",
                           QString::fromStdString(control_.string()), "--log",
                           QString::fromStdString(log_.string())});
    // Server errors show up in the test output, while standard output stays free for the port
    // line.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (!process_.waitForStarted(10'000)) return;
    QByteArray line;
    // The line may arrive in pieces, so reading goes on until a newline or 10 seconds without
    // data.
    while (!line.contains('\n') && process_.waitForReadyRead(10'000))
        line += process_.readAll();
    port_ = line.trimmed().toInt();
}

ModelHost::~ModelHost() {
    process_.kill();
    process_.waitForFinished(5'000);
}

std::string ModelHost::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

ModelFileSpec ModelHost::publish(const std::string& path, const std::string& name, const std::string& bytes) {
    publishRaw(path, bytes);
    return ModelFileSpec{name, url(path), sha256Hex(bytes), static_cast<std::int64_t>(bytes.size())};
}

void ModelHost::publishManifest(const ModelManifest& manifest, const std::string& path) {
    publishRaw(path, encodeModelManifest(manifest));
}

void ModelHost::publishRaw(const std::string& path, const std::string& bytes) {
    // The leading slash must go, because joining an absolute path would discard the root:
    // "/files/a.bin" becomes www/files/a.bin.
    const auto file = root_ / "www" / path.substr(1);
    std::filesystem::create_directories(file.parent_path());
    writeFileAtomically(file, bytes, 0644);
}

void ModelHost::setControl(const std::string& json) {
    writeFileAtomically(control_, json, 0644);
}

std::vector<std::string> ModelHost::requests() const {
    std::vector<std::string> lines;
    // A log that does not exist yet gives an empty list.
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void ModelHost::clearRequests() {
    std::filesystem::remove(log_);
}

std::string modelBytes(std::size_t length, unsigned seed) {
    // The same seed and length give the same bytes in every run.
    std::mt19937 rng(seed);
    std::string bytes(length, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xAF becomes "af".
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xF]);
    }
    return hex;
}

}  // namespace kh::test
