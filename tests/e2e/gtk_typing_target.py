#!/usr/bin/python3
"""A GTK 3 target for the typing matrix: a focused text view whose whole text is written to OUT
after every change, a menu bar whose "_File" item (Alt+F) and an Alt+F accelerator write MARKER.
OUT.ready appears once the window is active and the text view has the keyboard focus.

    gtk_typing_target.py OUT MARKER
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

out, marker = sys.argv[1], sys.argv[2]


def write_marker(*_args):
    with open(marker, "a", encoding="utf-8") as f:
        f.write("gtk: Alt+F\n")
    return True


def write_text(buffer):
    text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, out)


window = Gtk.Window(title="kh-e2e-gtk")
window.set_default_size(700, 360)
window.connect("destroy", Gtk.main_quit)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
window.add(box)

menubar = Gtk.MenuBar()
file_item = Gtk.MenuItem.new_with_mnemonic("_File")
file_menu = Gtk.Menu()
mark_item = Gtk.MenuItem.new_with_mnemonic("_Mark")
mark_item.connect("activate", write_marker)
file_menu.append(mark_item)
file_menu.connect("map", write_marker)
file_item.set_submenu(file_menu)
file_item.connect("activate", write_marker)
menubar.append(file_item)
box.pack_start(menubar, False, False, 0)

accel = Gtk.AccelGroup()
accel.connect(Gdk.keyval_from_name("f"), Gdk.ModifierType.MOD1_MASK, 0, write_marker)
window.add_accel_group(accel)

view = Gtk.TextView()
view.get_buffer().connect("changed", write_text)
scroller = Gtk.ScrolledWindow()
scroller.add(view)
box.pack_start(scroller, True, True, 0)

window.show_all()
window.present()
view.grab_focus()


def poll_ready():
    if not (window.is_active() and view.has_focus()):
        window.present()
        view.grab_focus()
        return True
    open(out + ".ready", "w").close()
    return False


GLib.timeout_add(20, poll_ready)
Gtk.main()
