// Microphone capture over Qt Multimedia's QAudioSource on the user's sound server. Each capture
// runs on its own thread (the source and its event loop live there); the device's own format is
// converted to 16 kHz mono s16 with libsamplerate on that thread. The chosen device is opened
// directly; the system's default input is never changed.

#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

#include "base/debug_log.h"
#include "platform/audio_input.h"
#include "platform/linux/pcm_converter.h"
#include "platform/linux/qt_audio_registry.h"

namespace kh {
namespace {

// Captures from one input device at a time and hands converted samples to a handler. start() picks
// the device and format, refuses sample formats without a counterpart here, builds the converter,
// then starts a thread and has a CaptureWorker open the source on it. The source writes into
// ConvertingSink, which converts the bytes and calls the chunk handler on that same thread.
// CaptureShared holds the handlers and the active flag for both threads and must outlive the
// worker. stop() closes and deletes the worker on its own thread, then ends the thread and frees
// the shared state.
std::optional<PcmSampleFormat> sampleFormatOf(QAudioFormat::SampleFormat f) {
    switch (f) {
        case QAudioFormat::UInt8:
            return PcmSampleFormat::uint8;
        case QAudioFormat::Int16:
            return PcmSampleFormat::int16;
        case QAudioFormat::Int32:
            return PcmSampleFormat::int32;
        case QAudioFormat::Float:
            return PcmSampleFormat::float32;
        default:
            return std::nullopt;
    }
}

// What the capture thread shares with the owner.
struct CaptureShared {
    std::unique_ptr<PcmConverter> converter;
    PcmChunkHandler onChunk;
    CaptureErrorHandler onError;
    // Atomic because stop() clears it on the owner's thread while the capture thread reads it.
    std::atomic<bool> active{true};
    std::atomic<bool> errorReported{false};
    bool loggedConvertError = false;
    std::vector<std::int16_t> out;

    // The exchange lets only the first failure through, so onError runs at most once per capture.
    // active is cleared first, so isCapturing() is already false when the handler runs. The worker
    // and thread stay until stop() is called.
    void fail(const std::string& error) {
        if (errorReported.exchange(true)) return;
        active = false;
        DebugLog::log("[Audio] capture stopped: " + error);
        if (onError) onError(error);
    }
};

// Receives the source's bytes on the capture thread and hands converted chunks on.
class ConvertingSink final : public QIODevice {
public:
    explicit ConvertingSink(CaptureShared& shared) : shared_(shared) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override {
        // After a stop or failure the bytes are dropped but reported as written, so the source
        // does not see a short write.
        if (!shared_.active || len <= 0) return len;
        // clear() keeps the capacity, so later chunks seldom need new memory; the samples last
        // only until the next write.
        shared_.out.clear();
        std::string error;
        if (!shared_.converter->convert(
                {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(len)}, shared_.out,
                &error)) {
            // A failed conversion loses this chunk but capture goes on. Only the first error is
            // logged, or a lasting fault would fill the log.
            if (!shared_.loggedConvertError) DebugLog::log("[Audio] Convert error: " + error);
            shared_.loggedConvertError = true;
            return len;
        }
        if (!shared_.out.empty() && shared_.onChunk) shared_.onChunk(shared_.out);
        return len;
    }

private:
    CaptureShared& shared_;
};

// Lives on the capture thread.
class CaptureWorker final : public QObject {
public:
    explicit CaptureWorker(CaptureShared& shared) : shared_(shared) {}

    // Must run on the capture thread: the Qt objects made here belong to the thread that creates
    // them, and the timer needs its event loop. On failure it sets *error, which must not be null,
    // and closes what it had opened.
    bool open(const QAudioDevice& device, const QAudioFormat& format, std::string* error) {
        sink_ = std::make_unique<ConvertingSink>(shared_);
        source_ = std::make_unique<QAudioSource>(device, format);
        QObject::connect(source_.get(), &QAudioSource::stateChanged, this, [this](QAudio::State state) {
            // Only a stop with an error, while capture is still active, counts as a failure.
            if (state == QAudio::StoppedState && source_ && source_->error() != QAudio::NoError &&
                shared_.active)
                shared_.fail("the input device stopped delivering audio (" + errorText(source_->error()) +
                             ")");
        });
        // When a device goes away the sound server may move the stream to another device without
        // telling it, and the device-list signal does not always come: look for the opened
        // device when the list changes and once a second while capturing.
        openedId_ = device.id();
        media_ = std::make_unique<QMediaDevices>();
        QObject::connect(media_.get(), &QMediaDevices::audioInputsChanged, this, [this] { checkDevice(); });
        presence_ = std::make_unique<QTimer>();
        presence_->setInterval(1000);
        QObject::connect(presence_.get(), &QTimer::timeout, this, [this] { checkDevice(); });
        presence_->start();
        source_->start(sink_.get());
        // QAudioSource::start(QIODevice*) returns nothing, so a failed open shows only in the
        // error and the state.
        if (source_->error() != QAudio::NoError || source_->state() == QAudio::StoppedState) {
            *error = "the input device could not be opened (" + errorText(source_->error()) + ")";
            close();
            return false;
        }
        // The converter was built for the requested format, so other data would be misread: one
        // second delivered at 44100 Hz but taken as 48000 Hz would shrink to about 0.92 seconds.
        const QAudioFormat got = source_->format();
        if (got.sampleRate() != format.sampleRate() || got.channelCount() != format.channelCount() ||
            got.sampleFormat() != format.sampleFormat()) {
            *error = "the input device delivers " + std::to_string(got.sampleRate()) + " Hz/" +
                     std::to_string(got.channelCount()) + " ch, not the announced " +
                     std::to_string(format.sampleRate()) + " Hz/" + std::to_string(format.channelCount()) +
                     " ch";
            close();
            return false;
        }
        return true;
    }

    void close() {
        if (source_) {
            // The signals are cut before stop(), so the stopped state it causes is not handled as
            // a device failure.
            QObject::disconnect(source_.get(), nullptr, this, nullptr);
            source_->stop();
        }
        presence_.reset();
        media_.reset();
        // The source goes before the sink it writes into.
        source_.reset();
        sink_.reset();
    }

private:
    void checkDevice() {
        // After a failure the timer keeps ticking until close(); this makes those ticks do
        // nothing.
        if (!shared_.active) return;
        for (const QAudioDevice& d : QMediaDevices::audioInputs())
            if (d.id() == openedId_) return;
        shared_.fail("the input device was removed");
    }

    static std::string errorText(QAudio::Error e) {
        switch (e) {
            case QAudio::NoError:
                return "no error";
            case QAudio::OpenError:
                return "open error";
            case QAudio::IOError:
                return "I/O error";
            case QAudio::UnderrunError:
                return "underrun";
            case QAudio::FatalError:
                return "fatal error";
        }
        return "unknown error";
    }

    CaptureShared& shared_;
    // Declared before source_, so it is destroyed after it even when close() was not called.
    std::unique_ptr<ConvertingSink> sink_;
    std::unique_ptr<QAudioSource> source_;
    std::unique_ptr<QMediaDevices> media_;
    std::unique_ptr<QTimer> presence_;
    QByteArray openedId_;
};

// Owns the capture thread, its worker and the shared state. The three members are set together
// after a successful open, so a non-null thread_ means the other two are set as well.
class QtAudioInput final : public AudioInput {
public:
    // The capture thread uses shared_, so it has to end before the members are destroyed.
    ~QtAudioInput() override { stop(); }

    // Linux has no per-application microphone permission: access is granted.
    MicPermission permission() const override { return MicPermission::granted; }
    QCoro::Task<bool> requestPermission() override { co_return true; }
    // start() copies the handler into the shared state, so a new one takes effect at the next
    // start().
    void setOnError(CaptureErrorHandler onError) override { onError_ = std::move(onError); }
    bool isCapturing() const override { return thread_ != nullptr && shared_ && shared_->active; }

    AudioStartResult start(std::uint32_t deviceId, PcmChunkHandler onChunk) override {
        // The running capture ends first, even if the new one then fails to start.
        stop();
        std::optional<QAudioDevice> device;
        // The registry never gives out 0, so it is free to mean the system's default input.
        if (deviceId == 0) {
            const QAudioDevice d = QMediaDevices::defaultAudioInput();
            if (!d.isNull()) device = d;
        } else {
            device = audio_registry::inputFor(deviceId);
        }
        if (!device) {
            const std::string what = deviceId == 0
                                         ? "no default audio input (is a sound server running?)"
                                         : "audio input " + std::to_string(deviceId) + " is not available";
            return {false, what, AudioStartFailure::noDevice};
        }
        const QAudioFormat format = device->preferredFormat();
        const double rate = format.sampleRate();
        const int channels = format.channelCount();
        const auto sampleFormat = sampleFormatOf(format.sampleFormat());
        if (!(rate > 0) || channels <= 0 || !sampleFormat)
            return {false, "unusable input format", AudioStartFailure::badFormat, rate, channels};

        auto shared = std::make_unique<CaptureShared>();
        std::string error;
        // Made before the thread exists, so a failure here needs no cleanup.
        shared->converter = PcmConverter::create(rate, channels, *sampleFormat, &error);
        if (!shared->converter) return {false, error, AudioStartFailure::converterFailed, rate, channels};
        shared->onChunk = std::move(onChunk);
        shared->onError = onError_;

        auto thread = std::make_unique<QThread>();
        thread->setObjectName(QStringLiteral("kh-audio-capture"));
        thread->start();
        // Created without a parent, because moveToThread does not move an object that has one.
        auto* worker = new CaptureWorker(*shared);
        worker->moveToThread(thread.get());
        bool ok = false;
        // The call blocks until open() has returned, so the locals captured by reference stay
        // alive and ok is final when it is read below.
        QMetaObject::invokeMethod(
            worker, [&] { ok = worker->open(*device, format, &error); }, Qt::BlockingQueuedConnection);
        if (!ok) {
            // The worker is deleted on the thread it lives on, while that thread's event loop
            // still runs. The members were not touched, so isCapturing() stays false.
            QMetaObject::invokeMethod(
                worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
            thread->quit();
            thread->wait();
            return {false, error, AudioStartFailure::deviceFailed, rate, channels};
        }
        // Moving the unique_ptr does not move the CaptureShared itself, so the worker's reference
        // stays valid.
        shared_ = std::move(shared);
        thread_ = std::move(thread);
        worker_ = worker;
        return {true, {}, AudioStartFailure::none, rate, channels};
    }

    void stop() override {
        if (!thread_) return;
        // Cleared before the blocking call, so chunks and errors that arrive until the source is
        // closed are dropped.
        shared_->active = false;
        CaptureWorker* worker = worker_;
        // A blocking call to the current thread would never return, and a thread cannot wait for
        // itself, so here only the active flag is cleared.
        if (QThread::currentThread() == thread_.get()) {
            // Called from inside a chunk handler: the thread is finished by the next stop().
            return;
        }
        // Waits for a handler that is already running, so a handler must not wait for the thread
        // that calls stop().
        QMetaObject::invokeMethod(
            worker,
            [worker] {
                worker->close();
                delete worker;
            },
            Qt::BlockingQueuedConnection);
        worker_ = nullptr;
        // Quit comes after the worker's deletion, because an ended event loop would not run that
        // call and the wait for it would never finish. shared_ goes last, as the worker and sink
        // refer to it.
        thread_->quit();
        thread_->wait();
        thread_.reset();
        shared_.reset();
    }

private:
    CaptureErrorHandler onError_;
    std::unique_ptr<CaptureShared> shared_;
    std::unique_ptr<QThread> thread_;
    CaptureWorker* worker_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioInput> makeAudioInput() {
    return std::make_unique<QtAudioInput>();
}

}  // namespace kh
