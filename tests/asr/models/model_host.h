#pragma once
// The loopback model host (model_server.py) run by a test, with helpers to publish files and a
// manifest describing them.

#include <QProcess>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "asr/models/model_manifest.h"

namespace kh::test {

class ModelHost {
public:
    explicit ModelHost(std::filesystem::path root);
    ~ModelHost();
    bool started() const { return port_ > 0; }
    std::string url(const std::string& path) const;
    // Writes `bytes` under the root at `path` ("/files/a.bin") and returns its manifest entry for `name`.
    ModelFileSpec publish(const std::string& path, const std::string& name, const std::string& bytes);
    void publishManifest(const ModelManifest& manifest,
                         const std::string& path = "/models-seaco/manifest.json");
    void publishRaw(const std::string& path, const std::string& bytes);
    void setControl(const std::string& json);
    std::vector<std::string> requests() const;  // "<path> <range or ->"
    void clearRequests();

private:
    std::filesystem::path root_;
    std::filesystem::path control_;
    std::filesystem::path log_;
    QProcess process_;
    int port_ = 0;
};

// Deterministic bytes of a given length (different seeds give different contents).
std::string modelBytes(std::size_t length, unsigned seed);
std::string sha256Hex(const std::string& bytes);

}  // namespace kh::test
