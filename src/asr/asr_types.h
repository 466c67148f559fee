#pragma once
// What the recognisers are given with each utterance, and the interface of a live session.

#include <QCoro/QCoroTask>

#include <functional>
#include <string>
#include <vector>

namespace kh {

struct ASRHotword {
    std::string word;
    int weight = 0;
    bool operator==(const ASRHotword&) const = default;
};

struct ASRContext {
    std::vector<ASRHotword> hotwords;
    std::vector<std::string> dialogLines;
};

// A live recognition session, used from the main thread.
class StreamingASRSession {
public:
    virtual ~StreamingASRSession() = default;
    // Receives the whole text recognised so far.
    std::function<void(const std::string&)> onPartial;
    virtual QCoro::Task<void> start(ASRContext context) = 0;   // may throw
    virtual QCoro::Task<void> feed(std::string pcmBytes) = 0;  // may throw
    virtual QCoro::Task<std::string> finish() = 0;
    virtual void close() = 0;
    virtual bool endedAbnormally() const = 0;
};

}  // namespace kh
