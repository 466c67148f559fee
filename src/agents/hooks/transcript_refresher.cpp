/*
 * Funnels transcript reads, cache drops and cost-cache resets through one serial queue, so they
 * reach the shared reader in the order they were asked for. A queued job holds its own copies of
 * what it needs and does not touch the refresher object.
 */
#include "agents/hooks/transcript_refresher.h"

#include "base/serial_queue.h"

namespace kh {

TranscriptRefresher::TranscriptRefresher(const Clock& clock, QObject* context, Apply apply)
    : reader_(std::make_shared<SessionTranscriptReader>(clock)),
      context_(context),
      apply_(std::move(apply)),
      queue_(std::make_unique<SerialQueue>("transcript-refresh")) {}

TranscriptRefresher::~TranscriptRefresher() {
    queue_.reset();
}

void TranscriptRefresher::request(const HookSession& session, PricingCatalog pricing) {
    if (!session.transcriptPath) return;
    queue_->post([reader = reader_, context = context_, apply = apply_, id = session.id,
                  path = session.transcriptPath, pricing = std::move(pricing)] {
        // A failed read or an empty callback ends the job here, with nothing posted to the
        // context's thread.
        auto snapshot = reader->refresh(path, pricing);
        if (!snapshot || !apply) return;
        postTo(context,
               [apply, id, snapshot = std::move(*snapshot)]() mutable { apply(id, std::move(snapshot)); });
    });
}

void TranscriptRefresher::invalidate(const HookSession& session) {
    queue_->post([reader = reader_, path = session.transcriptPath] { reader->invalidate(path); });
}

void TranscriptRefresher::repriceAll() {
    queue_->post([reader = reader_] { reader->invalidateCostCache(); });
}

void TranscriptRefresher::drain() {
    queue_->drain();
}

}  // namespace kh
