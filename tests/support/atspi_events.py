#!/usr/bin/python3
"""Prints the AT-SPI events of an application that a screen reader acts on, as they come.

  atspi_events.py APP_NAME

Prints "ready" once it listens, then one line per event of that application, fields separated by
tabs:
  type  detail1  role  name  data
`data` is the event's text when it carries one (a text-changed event's inserted text, a name
change's new name). Runs until it is terminated.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

EVENTS = [
    "object:state-changed:showing",
    "object:state-changed:focused",
    "object:property-change:accessible-name",
    "object:text-changed",
    "object:announcement",
    "window:activate",
]


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def main():
    wanted = sys.argv[1]

    def on_event(event):
        try:
            source = event.source
            app = source.get_application()
            if app is None or app.get_name() != wanted:
                return
            data = event.any_data if isinstance(event.any_data, str) else ""
            print("\t".join([event.type, str(event.detail1), clean(source.get_role_name()),
                             clean(source.get_name()), clean(data)]), flush=True)
        except Exception:  # noqa: BLE001 - objects may vanish before we read them
            pass

    listener = Atspi.EventListener.new(on_event)
    for kind in EVENTS:
        listener.register(kind)
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    Atspi.event_main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
