// The time-out race in virtual time: the operation's result or error passes through, the limit
// throws ASRError timeout with its fixed text, a caller's cancellation ends the wait, and an
// operation that never ends cannot hold the caller past the limit.

#include "voice/manager/with_timeout.h"

#include "l10n/app_l10n.h"
#include "manager_test_support.h"

namespace kh {
namespace {

QCoro::Task<std::string> slowText(Clock& clock, Millis delay, std::string text) {
    co_await sleepFor(clock, delay);
    co_return text;
}

QCoro::Task<std::string> failing() {
    // The throw comes before any suspension, so the error is there as soon as the operation
    // starts. The co_return below is what makes this function a coroutine, and so the exception is
    // kept in the task instead of leaving the call itself.
    throw std::runtime_error("own error");
    co_return std::string();
}

// The gate is taken by value, so the coroutine frame shares ownership of it while it waits, even
// after the caller has stopped waiting for the result.
QCoro::Task<std::string> waitForever(std::shared_ptr<test::Gate> gate) {
    co_await gate->control->ended();
    co_return std::string("late");
}

struct Observed {
    bool done = false;
    std::optional<std::string> value;
    std::exception_ptr error;
};

// Runs the task and records how it ended. The exception is caught here so that a test can look at
// it later, and done is set last on both paths. The Observed object must outlive the task.
QCoro::Task<void> observe(QCoro::Task<std::string> task, Observed* out) {
    try {
        out->value = co_await task;
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// Gives nullopt both for a null pointer and for an exception that is not an ASRError, so callers
// check done first.
std::optional<ASRError::Kind> kindOf(const std::exception_ptr& e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const ASRError& err) {
        return err.kind();
    } catch (...) {
    }
    return std::nullopt;
}

class WithTimeout : public test::VoiceFixture {};

TEST_F(WithTimeout, AResultBeforeTheLimitWinsAndTheSleepIsCancelled) {
    Observed o;
    observe(withTimeout<std::string>(clock, 12.0, [this] { return slowText(clock, Millis(1000), "done"); }),
            &o);
    clock.advance(Millis(999));
    EXPECT_FALSE(o.done);
    clock.advance(Millis(1));
    ASSERT_TRUE(o.done);
    EXPECT_EQ(o.value, "done");
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the sleeping side was cancelled";
}

TEST_F(WithTimeout, AnErrorAtOncePassesThroughUnchanged) {
    Observed o;
    observe(withTimeout<std::string>(clock, 12.0, [] { return failing(); }), &o);
    ASSERT_TRUE(o.done);
    EXPECT_FALSE(kindOf(o.error).has_value());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(WithTimeout, AnOperationThatNeverEndsLosesAtTheLimitWithTheFixedText) {
    auto gate = std::make_shared<test::Gate>();
    Observed o;
    observe(withTimeout<std::string>(clock, 12.0, [gate] { return waitForever(gate); }), &o);
    // The 12.0 s limit is 12,000 ms, so 11,999 ms is the last moment without a time-out and one
    // more millisecond reaches it.
    clock.advance(Millis(11'999));
    EXPECT_FALSE(o.done);
    clock.advance(Millis(1));
    ASSERT_TRUE(o.done) << "the caller is released at the limit although the operation goes on";
    EXPECT_EQ(kindOf(o.error), ASRError::Kind::timeout);
    // The text says 15 s although the limit here is 12 s, because it does not follow the limit
    // argument.
    EXPECT_EQ(describeError(o.error), AppL10n::tr("语音识别超时 (15s)"));
    gate->release();  // the abandoned operation ends later; its result is dropped
    EXPECT_FALSE(o.value.has_value());
}

TEST_F(WithTimeout, CancellingTheCallerEndsTheWaitAtOnce) {
    auto gate = std::make_shared<test::Gate>();
    auto caller = TaskControl::make();
    Observed o;
    observe(withTimeout<std::string>(
                clock, 12.0, [gate] { return waitForever(gate); }, caller),
            &o);
    clock.advance(Millis(500));
    EXPECT_FALSE(o.done);
    caller->cancel();
    ASSERT_TRUE(o.done);
    EXPECT_THROW(std::rethrow_exception(o.error), TaskCancelled);
    // The limit still had 11.5 s to run when the caller was cancelled, so a timer left behind
    // would be counted here.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    gate->release();
}

}  // namespace
}  // namespace kh
