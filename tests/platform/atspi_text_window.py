#!/usr/bin/env python3
# A GTK window with one focused text entry for the accessibility adapter's tests.
# argv: text, selection start, selection end (characters), "password" or "plain".
# Prints "ready" once the entry has the focus. Standard input: "text?" answers "text:<text>",
# "recreate" puts a new entry with the same text and selection in the old one's place and answers
# "recreated", "quit" ends it.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

text, start, end, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

window = Gtk.Window(title="kh-atspi-test")


def make_entry(content):
    made = Gtk.Entry()
    made.set_text(content)
    if kind == "password":
        made.set_visibility(False)
    return made


entry = make_entry(text)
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
    if line.startswith("recreate"):
        recreate()
    return True


def recreate():
    global entry
    bounds = entry.get_selection_bounds()
    selection = bounds if bounds else (entry.get_position(), entry.get_position())
    old = entry
    entry = make_entry(old.get_text())
    window.remove(old)
    old.destroy()
    window.add(entry)
    entry.show()
    entry.grab_focus()
    entry.select_region(*selection)
    print("recreated", flush=True)


GLib.timeout_add(300, focus)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, stdin_line)
Gtk.main()
