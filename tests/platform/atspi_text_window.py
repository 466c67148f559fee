#!/usr/bin/env python3
# A GTK window with one focused text entry for the accessibility adapter's tests.
# argv: text, selection start, selection end (characters), "password" or "plain".
# Prints "ready" once the entry has the focus; "quit" on standard input ends it.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

text, start, end, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

window = Gtk.Window(title="kh-atspi-test")
entry = Gtk.Entry()
entry.set_text(text)
if kind == "password":
    entry.set_visibility(False)
window.add(entry)
window.show_all()


def focus():
    window.present()
    entry.grab_focus()
    entry.select_region(start, end)
    print("ready", flush=True)
    return False


def stdin_line(source, condition):
    line = sys.stdin.readline()
    if not line or line.strip() == "quit":
        Gtk.main_quit()
        return False
    if line.startswith("text?"):
        print("text:" + entry.get_text(), flush=True)
    return True


GLib.timeout_add(300, focus)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, stdin_line)
Gtk.main()
