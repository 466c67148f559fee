#!/usr/bin/python3
# Presses keys on the desktop's keyboard through the RemoteDesktop portal, in a keyboard session of
# its own (on KWin the portal types through the compositor's fake-input device, so the keys go
# through KWin's global shortcuts as a keyboard's do). Reads lines from the FIFO named by the first
# argument: "press <evdev code>" or "release <evdev code>"; prints "done <CLOCK_MONOTONIC seconds>"
# once the portal took each key. Prints "ready" once the session is started, "failed <why>" (and
# exits) when it cannot be.
import os
import sys
import time

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
rd = dbus.Interface(portal, "org.freedesktop.portal.RemoteDesktop")
sender = bus.get_unique_name()[1:].replace(".", "_")
loop = GLib.MainLoop()
requests = [0]


def request(call, *args, options=None):
    requests[0] += 1
    token = "khkeys%d" % requests[0]
    path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender, token)
    answer = {}

    def response(code, results):
        answer["code"] = int(code)
        answer["results"] = results
        loop.quit()

    match = bus.add_signal_receiver(response, "Response", "org.freedesktop.portal.Request", path=path)
    opts = dict(options or {})
    opts["handle_token"] = token
    limit = GLib.timeout_add_seconds(60, loop.quit)
    call(*args, dbus.Dictionary(opts, signature="sv"), timeout=60)
    loop.run()
    if "code" not in answer:
        print("failed %s: no answer" % call._method_name, flush=True)
        sys.exit(1)
    GLib.source_remove(limit)
    match.remove()
    if answer["code"] != 0:
        print("failed %s answered %d" % (call._method_name, answer["code"]), flush=True)
        sys.exit(1)
    return answer["results"]


try:
    created = request(rd.CreateSession, options={"session_handle_token": "khkeys"})
    session = dbus.ObjectPath(created["session_handle"])
    request(rd.SelectDevices, session, options={"types": dbus.UInt32(1)})
    request(rd.Start, session, "")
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
    rd.NotifyKeyboardKeycode(session, dbus.Dictionary({}, signature="sv"), dbus.Int32(int(words[1])),
                             dbus.UInt32(1 if words[0] == "press" else 0))
    print("done %.6f" % time.monotonic(), flush=True)
