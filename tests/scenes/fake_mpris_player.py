#!/usr/bin/python3
# A media player on the session bus for the now-playing tests: org.mpris.MediaPlayer2.<name>
# whose PlaybackStatus and Metadata come from a JSON state file, read at every request:
#   {"status": "Playing", "title": "Song", "artists": ["A", "B"]}
# Usage: fake_mpris_player.py <name> <state.json> <ready-file>
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PLAYER = "org.mpris.MediaPlayer2.Player"


class Player(dbus.service.Object):
    def __init__(self, bus, state_path):
        super().__init__(bus, "/org/mpris/MediaPlayer2")
        self.state_path = state_path

    def state(self):
        with open(self.state_path, encoding="utf-8") as f:
            return json.load(f)

    def properties(self):
        s = self.state()
        metadata = dbus.Dictionary({"mpris:trackid": dbus.ObjectPath("/org/kh/track/1")}, signature="sv")
        if "title" in s:
            metadata["xesam:title"] = dbus.String(s["title"])
        if "artists" in s:
            metadata["xesam:artist"] = dbus.Array(s["artists"], signature="s")
        return {"PlaybackStatus": dbus.String(s.get("status", "Playing")), "Metadata": metadata}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != PLAYER or name not in self.properties():
            raise dbus.exceptions.DBusException("org.freedesktop.DBus.Error.UnknownProperty", name)
        return self.properties()[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == PLAYER else {}


def main():
    name, state_path, ready = sys.argv[1], sys.argv[2], sys.argv[3]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = dbus.service.BusName("org.mpris.MediaPlayer2." + name, bus)
    player = Player(bus, state_path)
    with open(ready, "w", encoding="utf-8") as f:
        f.write("ready\n")
    GLib.MainLoop().run()
    del keep, player


if __name__ == "__main__":
    main()
