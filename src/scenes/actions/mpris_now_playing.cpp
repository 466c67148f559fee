/*
 * Reads the playing track in blocking steps: list the names on the bus, keep those with the MPRIS
 * prefix, choose one player, then fetch its metadata. Each return from a read passes through
 * `diagnose`, which logs a changed outcome and hands back an empty optional, so a failing step can
 * report and leave in one statement. The connection and the last diagnostic live on between reads,
 * and the mutex guards both.
 */
#include "scenes/actions/mpris_now_playing.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include <mutex>
#include <optional>
#include <string>

#include "base/debug_log.h"
#include "base/text_utf8.h"

namespace kh {

namespace {

// The limit holds for each call, not for a whole read: three players that never answer cost 1500
// ms in the status loop and another 500 ms when the first of them is asked again.
constexpr int kCallTimeoutMs = 500;
const QString kPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

// Either `value` is set and `error` is empty, or `value` is empty and `error` carries the bus
// error's text.
struct PropertyRead {
    std::optional<QVariant> value;
    QString error;
};

class MprisNowPlayingReader final : public NowPlayingReader {
public:
    explicit MprisNowPlayingReader(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Any thread; one read at a time. Only messages on the connection (thread-safe), never its
    // interface object, which belongs to the main thread.
    std::optional<MusicNowPlayingMetadata> read() override {
        std::lock_guard lock(mutex_);
        QStringList players;
        if (bus_.isConnected()) {
            const QDBusMessage names =
                bus_.call(QDBusMessage::createMethodCall(
                              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames")),
                          QDBus::Block, kCallTimeoutMs);
            if (names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty())
                for (const QString& n : names.arguments().front().toStringList())
                    if (n.startsWith(kPrefix)) players.push_back(n);
        }
        // Sorting makes the choice independent of the order in which the bus lists names, so the
        // fallback player stays the same from one read to the next while the same players run.
        players.sort();
        if (players.isEmpty()) return diagnose("Music is not running");
        QString chosen = players.front();
        QString status;
        for (const QString& p : players) {
            const PropertyRead s = property(p, QStringLiteral("PlaybackStatus"));
            if (s.value && s.value->toString() == QStringLiteral("Playing")) {
                chosen = p;
                status = QStringLiteral("Playing");
                break;
            }
        }
        // No player said "Playing", and the loop kept neither the other states nor the errors, so
        // the first player is asked again. A paused one goes on to its metadata; only "Stopped" or
        // a failed call ends the read here.
        if (status.isEmpty()) {
            const PropertyRead s = property(chosen, QStringLiteral("PlaybackStatus"));
            if (!s.value) return diagnose("MPRIS error: " + s.error.toStdString());
            status = s.value->toString();
        }
        if (status == QStringLiteral("Stopped")) return diagnose("Music returned no current track");
        const PropertyRead m = property(chosen, QStringLiteral("Metadata"));
        if (!m.value) return diagnose("MPRIS error: " + m.error.toStdString());
        QVariantMap metadata;
        // A map nested in a variant usually arrives still marshalled as a QDBusArgument, which
        // `toMap` would turn into an empty map; the other branch takes a value that is already a
        // plain map.
        if (m.value->canConvert<QDBusArgument>())
            metadata = qdbus_cast<QVariantMap>(m.value->value<QDBusArgument>());
        else
            metadata = m.value->toMap();
        if (!metadata.contains(QStringLiteral("xesam:title")))
            return diagnose("Music returned no current track");
        const std::string title =
            utf8::trim(metadata.value(QStringLiteral("xesam:title")).toString().toStdString());
        // The artist is a list, so "A" and "B" become "A, B". A missing entry gives an empty
        // artist and the track is still returned, since only the title is required.
        const QVariant artists = metadata.value(QStringLiteral("xesam:artist"));
        QStringList names = artists.toStringList();
        if (artists.canConvert<QDBusArgument>())
            names = qdbus_cast<QStringList>(artists.value<QDBusArgument>());
        const std::string artist = utf8::trim(names.join(QStringLiteral(", ")).toStdString());
        if (title.empty()) return diagnose("Music returned an empty track title");
        diagnose("Now-playing metadata available");
        return MusicNowPlayingMetadata{title, artist};
    }

private:
    PropertyRead property(const QString& service, const QString& name) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << kPlayer << name;
        const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
        // A timeout also comes back as an error message rather than a reply. The error's name
        // stands in when it has no text.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {std::nullopt, reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()};
        // `Get` wraps its result in a D-Bus variant, so the inner value has to be taken out before
        // callers can convert it.
        return {reply.arguments().front().value<QDBusVariant>().variant(), {}};
    }

    // Only changes are logged.
    std::nullopt_t diagnose(const std::string& text) {
        if (text != lastDiagnostic_) {
            lastDiagnostic_ = text;
            debugLog("[music-now-playing] " + text);
        }
        return std::nullopt;
    }

    QDBusConnection bus_;
    std::mutex mutex_;
    std::string lastDiagnostic_;
};

}  // namespace

std::unique_ptr<NowPlayingReader> makeMprisNowPlayingReader() {
    return makeMprisNowPlayingReader(QDBusConnection::sessionBus());
}

std::unique_ptr<NowPlayingReader> makeMprisNowPlayingReader(const QDBusConnection& bus) {
    return std::make_unique<MprisNowPlayingReader>(bus);
}

}  // namespace kh
