#!/usr/bin/python3
"""A GTK 3 window with one control of each kind, as the reference for what a screen reader says.

  gtk_reference.py [TITLE]

In Tab order:
  text entry "Base URL" holding "https://api.example.com"
  password entry "Access Key" (empty)
  toggle button "Autostart" (not pressed)
  switch "Wifi" (off)
  combo box "Language": English (chosen), Deutsch, Français
  radio group "Record limit": "30 s" (chosen), "60 s" in a frame named so
  slider "Timeout" 0-60, at 30
  menu button "Main menu" opening a menu "Settings", "Quit"
Prints "ready" once the window is shown. Nothing it does has an effect beyond the window.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def named(widget, name):
    widget.get_accessible().set_name(name)
    return widget


def main():
    title = sys.argv[1] if len(sys.argv) > 1 else "GTK reference"
    window = Gtk.Window(title=title)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)

    url = named(Gtk.Entry(), "Base URL")
    url.set_text("https://api.example.com")
    secret = named(Gtk.Entry(), "Access Key")
    secret.set_visibility(False)
    toggle = Gtk.ToggleButton(label="Autostart")
    switch = named(Gtk.Switch(), "Wifi")
    switch.set_halign(Gtk.Align.START)
    combo = named(Gtk.ComboBoxText(), "Language")
    for text in ("English", "Deutsch", "Français"):
        combo.append_text(text)
    combo.set_active(0)

    frame = Gtk.Frame(label="Record limit")
    radios = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL)
    first = Gtk.RadioButton.new_with_label(None, "30 s")
    second = Gtk.RadioButton.new_with_label_from_widget(first, "60 s")
    radios.add(first)
    radios.add(second)
    frame.add(radios)

    slider = named(Gtk.Scale.new_with_range(Gtk.Orientation.HORIZONTAL, 0, 60, 1), "Timeout")
    slider.set_value(30)

    menu = Gtk.Menu()
    for text in ("Settings", "Quit"):
        menu.append(Gtk.MenuItem(label=text))
    menu.show_all()
    menu_button = named(Gtk.MenuButton(), "Main menu")
    menu_button.set_popup(menu)

    for widget in (url, secret, toggle, switch, combo, frame, slider, menu_button):
        box.add(widget)
    window.add(box)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    def say_ready():
        print("ready", flush=True)
        return False

    GLib.timeout_add(300, say_ready)
    Gtk.main()


if __name__ == "__main__":
    main()
