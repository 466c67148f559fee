#!/usr/bin/python3
# A native Wayland GTK 3 window with one text view: its text is written to the file named by the
# first argument after every change (replaced whole, so a reader never sees half a write; changes
# that come together are written once, when the window is idle). Every time the window gets or
# loses the keyboard focus, a line "in" or "out" is added to that file's name with ".focus" after it.
# Prints "ready" once shown.
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

out = sys.argv[1]
title = sys.argv[2] if len(sys.argv) > 2 else "kh-text-target"


pending = False


def write(buffer):
    global pending
    pending = False
    start, end = buffer.get_bounds()
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(buffer.get_text(start, end, True))
    os.replace(out + ".tmp", out)
    return False


def changed(buffer):
    global pending
    if not pending:
        pending = True
        GLib.idle_add(write, buffer, priority=GLib.PRIORITY_LOW)


def focus(_widget, _event, what):
    with open(out + ".focus", "a", encoding="utf-8") as f:
        f.write(what + "\n")
    return False


window = Gtk.Window(title=title)
window.connect("focus-in-event", focus, "in")
window.connect("focus-out-event", focus, "out")
view = Gtk.TextView()
window.add(view)
view.get_buffer().connect("changed", changed)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.grab_focus()
print("ready", flush=True)
Gtk.main()
