// The input-device list over Qt Multimedia (the user's PulseAudio or PipeWire-Pulse server),
// with hot-plug through QMediaDevices::audioInputsChanged.

#include <QMediaDevices>

#include <map>
#include <mutex>

#include "platform/audio_devices.h"
#include "platform/linux/qt_audio_registry.h"

namespace kh {

namespace audio_registry {
namespace {
// Lists the audio inputs and ties each device id text to a number. The numbers sit in one
// process-wide map behind one mutex, so the device list, the default input and inputFor() agree on
// them. QtAudioDevices asks Qt for the current inputs at each call and keeps no list; the change
// signal only runs the stored callback.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::map<QByteArray, std::uint32_t>& ids() {
    static std::map<QByteArray, std::uint32_t> m;
    return m;
}
}  // namespace

std::uint32_t idFor(const QByteArray& deviceId) {
    std::lock_guard guard(lock());
    auto& m = ids();
    const auto it = m.find(deviceId);
    if (it != m.end()) return it->second;
    // Entries are never removed, so size + 1 is always unused: after two devices the next gets 3.
    // Search and insert share one lock, or two threads could give the same number to different
    // devices.
    const auto next = static_cast<std::uint32_t>(m.size() + 1);
    m.emplace(deviceId, next);
    return next;
}

std::optional<QAudioDevice> inputFor(std::uint32_t id) {
    if (id == 0) return std::nullopt;
    // idFor takes the mutex itself, so it must not be held around this loop.
    for (const QAudioDevice& d : QMediaDevices::audioInputs())
        if (idFor(d.id()) == id) return d;
    return std::nullopt;
}

}  // namespace audio_registry

namespace {

class QtAudioDevices final : public AudioDevices {
public:
    QtAudioDevices() {
        // media_ is also the receiver, so the connection ends with it.
        QObject::connect(&media_, &QMediaDevices::audioInputsChanged, &media_, [this] {
            if (onChanged_) onChanged_();
        });
    }

    std::vector<AudioDeviceInfo> inputDevices() const override {
        std::vector<AudioDeviceInfo> out;
        for (const QAudioDevice& d : QMediaDevices::audioInputs()) {
            if (d.isNull()) continue;
            out.push_back(
                {audio_registry::idFor(d.id()), d.id().toStdString(), d.description().toStdString()});
        }
        return out;
    }

    std::optional<std::uint32_t> defaultInputId() const override {
        const QAudioDevice d = QMediaDevices::defaultAudioInput();
        if (d.isNull()) return std::nullopt;
        return audio_registry::idFor(d.id());
    }

    void setOnChanged(std::function<void()> onChanged) override { onChanged_ = std::move(onChanged); }

private:
    QMediaDevices media_;
    std::function<void()> onChanged_;
};

}  // namespace

std::unique_ptr<AudioDevices> makeAudioDevices() {
    return std::make_unique<QtAudioDevices>();
}

}  // namespace kh
