#pragma once
// The track playing now, read from the desktop's media players over MPRIS (D-Bus): the first
// player that is playing, else the first player; its title and artists from "Metadata". Each
// change of outcome is written once to the debug log under "[music-now-playing]".

#include <QDBusConnection>

#include <memory>

#include "scenes/actions/scene_action_ports.h"

namespace kh {

// On the session bus unless a connection is given (tests use a private bus).
std::unique_ptr<NowPlayingReader> makeMprisNowPlayingReader();
std::unique_ptr<NowPlayingReader> makeMprisNowPlayingReader(const QDBusConnection& bus);

}  // namespace kh
