// A separate process that downloads the offline set: model_fetch_probe <models folder> <manifest URL>.
// The kill test SIGKILLs it mid-transfer and runs it again. Prints the final state; exit 0 on ready.

#include "asr/models/asr_model_manager.h"
#include "platform/http_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    auto http = kh::makeHttpClient();
    kh::ModelStoreConfig config;
    config.modelsDir = argv[1];
    config.manifestUrl = argv[2];
    kh::ASRModelManager manager(*http, config);
    QCoro::waitFor(manager.downloadModels());
    // The digests ran on the shared pool: its threads end before exit, so OpenSSL frees what each
    // of them holds on its own thread-exit path rather than after its global clean-up ran.
    QThreadPool::globalInstance()->waitForDone();
    const auto& state = manager.state();
    std::printf("%s\n", state.kind == kh::ModelDownloadState::Kind::ready ? "ready" : state.message.c_str());
    return state.kind == kh::ModelDownloadState::Kind::ready ? 0 : 1;
}
