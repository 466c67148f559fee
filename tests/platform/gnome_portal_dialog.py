#!/usr/bin/python3
# Answers GNOME's remote-desktop portal dialog as a person does, through AT-SPI: ticks "Allow
# remote interaction" and presses "Share" (which stays insensitive until the box is ticked).
# Watches for dialogs until it is ended; prints "answered <CLOCK_MONOTONIC seconds>" after each.
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

ALLOW, SHARE = "Allow remote interaction", "Share"


def find(node, role, name, depth=0):
    """The first object of that role named `name` (GTK 4 names a button with a mnemonic
    "_Share Share")."""
    if depth > 40:
        return None
    try:
        named = node.get_name() or ""
        if node.get_role_name() == role and (named == name or named.endswith(" " + name)):
            return node
        for i in range(node.get_child_count()):
            hit = find(node.get_child_at_index(i), role, name, depth + 1)
            if hit:
                return hit
    except Exception:  # noqa: BLE001 - objects may vanish while we walk
        pass
    return None


def state(node, which):
    try:
        return node.get_state_set().contains(which)
    except Exception:  # noqa: BLE001
        return False


def click(node):
    try:
        action = node.get_action_iface()
        return action is not None and action.do_action(0)
    except Exception:  # noqa: BLE001
        return False


print("watching", flush=True)
while True:
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if "portal" not in (app.get_name() or ""):
                continue
        except Exception:  # noqa: BLE001
            continue
        share = find(app, "push button", SHARE)
        if not share:
            continue
        allow = find(app, "check box", ALLOW)
        if allow and not state(allow, Atspi.StateType.CHECKED):
            click(allow)
            time.sleep(0.2)
        if state(share, Atspi.StateType.SENSITIVE) and click(share):
            print("answered %.6f" % time.monotonic(), flush=True)
            time.sleep(1)
    time.sleep(0.2)
