#!/usr/bin/python3
# Presses keys on a GNOME desktop's keyboard through mutter's own RemoteDesktop interface: a
# virtual keyboard inside the compositor, whose keys meet GNOME's key bindings as a keyboard's do.
# Reads lines from the FIFO named by the first argument: "press <evdev code>" or
# "release <evdev code>"; prints "done <CLOCK_MONOTONIC seconds>" once mutter took each key.
# Prints "ready" once the session is started, "failed <why>" (and exits) when it cannot be. The
# session lives as long as this program (mutter ends it when its caller leaves the bus).
import os
import sys
import time

import dbus

bus = dbus.SessionBus()
try:
    manager = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop"),
                             "org.gnome.Mutter.RemoteDesktop")
    path = manager.CreateSession()
    session = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                             "org.gnome.Mutter.RemoteDesktop.Session")
    session.Start()
except dbus.DBusException as e:
    print("failed %s" % e.get_dbus_message(), flush=True)
    sys.exit(1)

# Opened for reading and writing: never blocks, never sees an end while the test writes lines.
commands = os.fdopen(os.open(sys.argv[1], os.O_RDWR), "r", encoding="utf-8")
print("ready", flush=True)
for line in commands:
    words = line.split()
    if len(words) != 2 or words[0] not in ("press", "release"):
        continue
    session.NotifyKeyboardKeycode(dbus.UInt32(int(words[1])), words[0] == "press")
    print("done %.6f" % time.monotonic(), flush=True)
