#!/usr/bin/python3
"""Checks an application's accessibility tree the way a screen reader relies on it.

  atspi_consistency.py APP_NAME

Walks every window of the application (showing or not) and prints one line per fault, fields
separated by tabs:
  fault  role  name  detail
Faults:
  index     the object's index in its parent differs from where its parent lists it
  parent    the object's parent is not the object that lists it
  unnamed   a focusable control that is showing has no name
  state     a focusable object lacks a state its role needs (a password text that is enabled
            but not "editable")
Prints nothing when the tree is consistent; exits 2 when no application of that name is
registered. (Orca drops an object whose parent and index disagree as a "zombie" and keeps its focus
where it was.)
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

FOCUSABLE_ROLES = {
    "push button", "toggle button", "check box", "radio button", "combo box", "text", "entry",
    "password text", "slider", "spin button", "menu item", "page tab", "list item", "link",
}


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def same(a, b):
    # libatspi keeps one object per (application, path), so one object is the same Python object.
    return a is not None and b is not None and a == b


def where(node, path):
    try:
        ext = node.get_extents(Atspi.CoordType.SCREEN)
        return "%s at %d,%d %dx%d" % (" > ".join(path), ext.x, ext.y, ext.width, ext.height)
    except Exception:  # noqa: BLE001
        return " > ".join(path)


def walk(node, depth, out, path=()):
    if depth > 60:
        return
    try:
        count = node.get_child_count()
    except Exception:  # noqa: BLE001 - objects may vanish while we walk
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:  # noqa: BLE001
            continue
        if child is None:
            continue
        try:
            role = child.get_role_name()
            name = child.get_name()
            states = child.get_state_set()
            index = child.get_index_in_parent()
            parent = child.get_parent()
        except Exception:  # noqa: BLE001
            continue
        if index != i:
            out.append("\t".join(["index", clean(role), clean(name), "%d listed at %d" % (index, i)]))
        if not same(parent, node):
            out.append("\t".join(["parent", clean(role), clean(name),
                                  "parent is %s, listed under %s" % (
                                      clean(parent.get_role_name()) if parent else "none",
                                      where(child, path))]))
        focusable = states.contains(Atspi.StateType.FOCUSABLE)
        showing = states.contains(Atspi.StateType.SHOWING)
        if showing and focusable and role in FOCUSABLE_ROLES and not name.strip():
            out.append("\t".join(["unnamed", clean(role), "", where(child, path)]))
        if role == "password text" and states.contains(Atspi.StateType.ENABLED) and \
                not states.contains(Atspi.StateType.EDITABLE):
            out.append("\t".join(["state", clean(role), clean(name), "not editable"]))
        walk(child, depth + 1, out, path + ("%s:%s" % (clean(role), clean(name)[:20]),))


def main():
    wanted = sys.argv[1]
    Atspi.set_timeout(3000, 10000)
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != wanted:
            continue
        out = []
        walk(app, 0, out)
        if out:
            print("\n".join(out))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
