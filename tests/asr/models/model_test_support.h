/*
 * Runs a model manager against a loopback host and records each state change as a short text, so a
 * test can compare a whole download as a list of strings. The rig builds the folder, host and
 * client first, then the manager that uses them, and its signal handler appends to the list. The
 * same text is what gtest prints for a state.
 */
#pragma once
// Shared pieces of the model store tests: a manager on a loopback host with a state recorder.

#include <QObject>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "asr/models/asr_model_manager.h"
#include "model_host.h"
#include "platform/http_client.h"
#include "support/temp_home.h"

namespace kh::test {

inline std::string describe(const ModelDownloadState& s) {
    using K = ModelDownloadState::Kind;
    switch (s.kind) {
        case K::downloading: {
            char text[32];
            // Progress is rounded to two decimals, so 0.8 reads "downloading 0.80" and expected
            // lists stay exact.
            std::snprintf(text, sizeof text, "downloading %.2f", s.progress);
            return text;
        }
        case K::failed:
            return "failed: " + s.message;
        case K::notDownloaded:
            return "notDownloaded";
        case K::verifying:
            return "verifying";
        case K::ready:
            return "ready";
    }
    return "?";
}

}  // namespace kh::test

namespace kh {
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the state
// type.
inline void PrintTo(const ModelDownloadState& s, std::ostream* os) {
    *os << test::describe(s);
}
}  // namespace kh

namespace kh::test {

struct StoreRig {
    TempDir dir;
    std::filesystem::path models = dir.path() / "models";
    ModelHost host{dir.path() / "host"};
    std::unique_ptr<HttpClient> http = makeHttpClient();
    std::unique_ptr<ASRModelManager> manager;
    std::vector<std::string> states;

    explicit StoreRig(std::chrono::milliseconds fileTimeout = std::chrono::milliseconds(120'000)) {
        ModelStoreConfig config;
        config.modelsDir = models;
        // The host member is already built here, so its port is part of the address.
        config.manifestUrl = host.url("/models-seaco/manifest.json");
        config.expectedVersion = "seaco-paraformer-zh-2024-2";
        config.fileTimeout = fileTimeout;
        manager = std::make_unique<ASRModelManager>(*http, config);
        QObject::connect(manager.get(), &ASRModelManager::stateChanged,
                         [this] { states.push_back(describe(manager->state())); });
    }
    std::filesystem::path versionDir() const { return models / "seaco-paraformer-zh-2024-2"; }
};

}  // namespace kh::test
