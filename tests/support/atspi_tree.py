#!/usr/bin/python3
"""Prints what an application shows, as a screen reader sees it through AT-SPI.

  atspi_tree.py APP_NAME

One line per object that is showing, in tree order, fields separated by tabs:
  role  name  text  states  x  y  width  height
`text` is the object's text contents when it has some (fields, labels); `states` is a comma list
of "selected", "checked", "focused", "enabled", "sensitive"; x and y are screen coordinates. Exits 2 when no
application of that name is registered.
"""
import os
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

STATES = [
    ("selected", Atspi.StateType.SELECTED),
    ("checked", Atspi.StateType.CHECKED),
    ("focused", Atspi.StateType.FOCUSED),
    ("enabled", Atspi.StateType.ENABLED),
    ("sensitive", Atspi.StateType.SENSITIVE),
]


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def text_of(node):
    try:
        text = node.get_text_iface()
        if text is None:
            return ""
        return text.get_text(0, text.get_character_count())
    except Exception:  # noqa: BLE001 - objects may vanish while we walk
        return ""


def walk(node, depth, out):
    if depth > 60:
        return
    try:
        states = node.get_state_set()
        if not states.contains(Atspi.StateType.SHOWING) and depth > 1 and not os.environ.get("KH_ALL"):
            return
        role = node.get_role_name()
        name = node.get_name()
        ext = node.get_extents(Atspi.CoordType.SCREEN)
        flags = ",".join(label for label, s in STATES if states.contains(s))
        out.append("\t".join([clean(role), clean(name), clean(text_of(node)), flags,
                              str(ext.x), str(ext.y), str(ext.width), str(ext.height)]))
        count = node.get_child_count()
    except Exception:  # noqa: BLE001
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:  # noqa: BLE001
            continue
        if child is not None:
            walk(child, depth + 1, out)


def main():
    wanted = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != wanted:
            continue
        out = []
        walk(app, 0, out)
        print("\n".join(out))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
