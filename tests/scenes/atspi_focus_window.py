#!/usr/bin/env python3
# A GTK window with two entries, "first" and "second", for the focus-restore tests.
# argv: window class, the entry to focus at start, "password" (the second entry hides its text)
# or "plain". Prints "ready" once that entry has the focus. Standard input: "focus <name>" moves
# the focus (answers "focused:<name>"), "focus?" answers "focus:<name>", "quit" ends it.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

window_class, start, kind = sys.argv[1], sys.argv[2], sys.argv[3]
Gdk.set_program_class(window_class)

window = Gtk.Window(title=window_class)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entries = {"first": Gtk.Entry(), "second": Gtk.Entry()}
entries["first"].set_text("first field")
entries["second"].set_text("second field")
if kind == "password":
    entries["second"].set_visibility(False)
for entry in entries.values():
    box.pack_start(entry, False, False, 0)
window.add(box)
window.show_all()


def focused_name():
    widget = window.get_focus()
    for name, entry in entries.items():
        if entry is widget:
            return name
    return "none"


def ready():
    window.present()
    entries[start].grab_focus()
    print("ready", flush=True)
    return False


def stdin_line(source, condition):
    line = sys.stdin.readline()
    if not line or line.strip() == "quit":
        Gtk.main_quit()
        return False
    line = line.strip()
    if line == "focus?":
        print("focus:" + focused_name(), flush=True)
    elif line.startswith("focus "):
        entries[line[6:]].grab_focus()
        print("focused:" + focused_name(), flush=True)
    return True


GLib.timeout_add(300, ready)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, stdin_line)
Gtk.main()
