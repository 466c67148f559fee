#!/usr/bin/python3
# A stand-in for the XDG desktop portal on a private session bus: GlobalShortcuts and RemoteDesktop
# with their Request / Session objects. Behaviour comes from the environment:
#   FAKE_PORTAL_BIND=grant|refuse|silent|empty
#                                          answer to BindShortcuts (empty: 0 with no shortcut)
#   FAKE_PORTAL_DESKTOP=kde                KDE Plasma 5.27: the shortcuts are registered only from
#                                          CreateSession's "shortcuts" option, in a component named
#                                          after the session token that keeps their keys; a key
#                                          another component holds is not given again;
#                                          BindShortcuts registers nothing and answers 0 with the
#                                          session's list; Deactivated comes when the shortcut's
#                                          last non-modifier key is released
#   FAKE_PORTAL_RD_VERSION=<n>             RemoteDesktop's version (default 2); below 2 Start
#                                          gives no restore token
#   FAKE_PORTAL_START=grant|refuse|silent  answer to RemoteDesktop.Start
#   FAKE_PORTAL_LOG=<file>                 every call is appended as one line
#   FAKE_PORTAL_HOLD_VERSIONS=1            answers the two interfaces' "version" only once both
#                                          were asked (a caller asking one after the other waits
#                                          past its limit)
# A control interface (org.kestreliahost.FakePortal at /control) lets a test fire Activated,
# Deactivated and close sessions, and press and release keys of the keyboard ("Alt_L", "1"): a
# pressed chord that is a session's bound trigger activates that shortcut. The keyboard's held
# modifiers combine with the portal's keys, as KWin does: each paste key (v or Insert pressed) is logged as
# "RD.Paste mods=<modifiers down, sorted, joined by +>" ("none" when none), and the portal's release
# of a modifier releases it. Prints "ready" once the name is owned.
import os
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
PATH = "/org/freedesktop/portal/desktop"
GS = "org.freedesktop.portal.GlobalShortcuts"
RD = "org.freedesktop.portal.RemoteDesktop"
log_path = os.environ.get("FAKE_PORTAL_LOG")


def log(line):
    if log_path:
        with open(log_path, "a", encoding="utf-8") as f:
            f.write(line + "\n")


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    def __init__(self, sender, token):
        self.path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender_part(sender), token)
        super().__init__(bus, self.path)

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass

    @dbus.service.method("org.freedesktop.portal.Request", in_signature="", out_signature="")
    def Close(self):
        log("Request.Close")

    def answer(self, code, results, delay_ms=20):
        def fire():
            self.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            return False
        GLib.timeout_add(delay_ms, fire)


sessions = {}


class Session(dbus.service.Object):
    def __init__(self, sender, token):
        self.path = "/org/freedesktop/portal/desktop/session/%s/%s" % (sender_part(sender), token)
        super().__init__(bus, self.path)
        sessions[self.path] = self

    @dbus.service.signal("org.freedesktop.portal.Session", signature="a{sv}")
    def Closed(self, details):
        pass

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        log("Session.Close")
        self.drop()

    def drop(self):
        sessions.pop(self.path, None)
        if self.path in bound_shortcuts:
            del bound_shortcuts[self.path]
        try:
            self.remove_from_connection()
        except LookupError:
            pass


KDE = os.environ.get("FAKE_PORTAL_DESKTOP") == "kde"
# session path -> {shortcut id: trigger ("" when the session holds it without a key)}
bound_shortcuts = {}
# The desktop's shortcut store: component (session token) -> {shortcut id: trigger}; a key belongs
# to one component only.
components = {}


def key_owner(trigger):
    for component, shortcuts in components.items():
        for sid, t in shortcuts.items():
            if t and t.upper() == trigger.upper():
                return component
    return None


def register(path, token, offered):
    known = components.setdefault(token, {})
    for sid, props in offered:
        sid = str(sid)
        if sid not in known:
            preferred = str(props.get("preferred_trigger", ""))
            owner = key_owner(preferred) if preferred else None
            known[sid] = preferred if owner is None else ""
    bound_shortcuts[path] = {str(sid): known[str(sid)] for sid, _ in offered}


def described(path):
    return dbus.Array([dbus.Struct((sid, dbus.Dictionary({"description": "Start or stop a dictation",
                                                          "trigger_description": trigger}, signature="sv")))
                       for sid, trigger in bound_shortcuts.get(path, {}).items()], signature="(sa{sv})")


held_versions = []
held_asked = set()


# Both interfaces have a CreateSession: dbus-python finds a method by its Python name along the
# class hierarchy, checking the interface, so each lives in its own class.
class GlobalShortcutsPart(dbus.service.Object):
    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "error"))
    def Get(self, interface, prop, reply=None, error=None):
        if interface in (GS, RD) and prop == "version":
            log("Get version %s" % interface)
            value = dbus.UInt32(1 if interface == GS else int(os.environ.get("FAKE_PORTAL_RD_VERSION", "2")))
            if os.environ.get("FAKE_PORTAL_HOLD_VERSIONS") != "1":
                reply(value)
                return
            held_versions.append((reply, value))
            asked = {line for line in held_asked if line} | {interface}
            held_asked.add(interface)
            if asked >= {GS, RD}:
                for answer, v in held_versions:
                    answer(v)
                held_versions.clear()
            return
        error(dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty"))

    # GlobalShortcuts
    @dbus.service.method(GS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        token = str(options["session_handle_token"])
        offered = options.get("shortcuts", [])
        log("GS.CreateSession token=%s shortcuts=%s" % (token, ",".join(str(sid) for sid, _ in offered) or "-"))
        request = Request(sender, options["handle_token"])
        session = Session(sender, token)
        results = {"session_handle": dbus.String(session.path)}
        if KDE:
            register(session.path, token, offered)
            results["shortcuts"] = described(session.path)
        request.answer(0, results)
        return dbus.ObjectPath(request.path)

    @dbus.service.method(GS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        for sid, props in shortcuts:
            log("GS.BindShortcuts %s %s" % (sid, props.get("preferred_trigger", "")))
        request = Request(sender, options["handle_token"])
        if KDE:
            # Registers nothing; opens the desktop's settings on the component's page.
            log("GS.OpenSystemSettings")
            request.answer(0, {"shortcuts": described(str(session))})
            return dbus.ObjectPath(request.path)
        mode = os.environ.get("FAKE_PORTAL_BIND", "grant")
        if mode == "grant":
            bound_shortcuts[str(session)] = {str(sid): "ALT+1" for sid, props in shortcuts}
            request.answer(0, {"shortcuts": described(str(session))})
        elif mode == "empty":
            request.answer(0, {"shortcuts": dbus.Array([], signature="(sa{sv})")})
        elif mode == "refuse":
            request.answer(1, {})
        return dbus.ObjectPath(request.path)

    @dbus.service.signal(GS, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session, shortcuts):
        pass

    @dbus.service.signal(GS, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.signal(GS, signature="osta{sv}")
    def Deactivated(self, session, shortcut, timestamp, options):
        pass


class Portal(GlobalShortcutsPart):
    def __init__(self):
        super().__init__(bus, PATH)

    # RemoteDesktop
    @dbus.service.method(RD, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        log("RD.CreateSession")
        request = Request(sender, options["handle_token"])
        session = Session(sender, options["session_handle_token"])
        request.answer(0, {"session_handle": dbus.String(session.path)})
        return dbus.ObjectPath(request.path)

    @dbus.service.method(RD, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender=None):
        log("RD.SelectDevices types=%d persist=%d token=%s" % (options.get("types", 0), options.get("persist_mode", 0),
                                                              options.get("restore_token", "")))
        request = Request(sender, options["handle_token"])
        request.answer(0, {})
        return dbus.ObjectPath(request.path)

    @dbus.service.method(RD, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        log("RD.Start")
        request = Request(sender, options["handle_token"])
        mode = os.environ.get("FAKE_PORTAL_START", "grant")
        if mode == "grant":
            results = {"devices": dbus.UInt32(1)}
            if int(os.environ.get("FAKE_PORTAL_RD_VERSION", "2")) >= 2:
                results["restore_token"] = dbus.String("token-42")
            request.answer(0, results)
        elif mode == "refuse":
            request.answer(1, {})
        return dbus.ObjectPath(request.path)

    @dbus.service.method(RD, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        if str(session) not in sessions:
            raise dbus.exceptions.DBusException("session closed", name="org.freedesktop.portal.Error.NotFound")
        log("RD.Keysym 0x%x %d" % (keysym, state))
        name = MODIFIERS.get(int(keysym))
        if name:
            if state:
                portal_down.add(name)
            else:
                portal_down.discard(name)
                keyboard_down.discard(name)
        elif int(keysym) in (ord("v"), 0xff63) and state:
            down = sorted(portal_down | (keyboard_down & set(MODIFIERS.values())))
            log("RD.Paste mods=%s at=%.3f" % ("+".join(down) or "none", time.monotonic()))


MODIFIERS = {0xffe1: "Shift_L", 0xffe2: "Shift_R", 0xffe3: "Control_L", 0xffe4: "Control_R",
             0xffe9: "Alt_L", 0xffea: "Alt_R", 0xffeb: "Super_L", 0xffec: "Super_R",
             0xfe03: "ISO_Level3_Shift"}
TRIGGER_NAMES = {"Alt_L": "ALT", "Alt_R": "ALT", "Control_L": "CTRL", "Control_R": "CTRL",
                 "Shift_L": "SHIFT", "Shift_R": "SHIFT", "Super_L": "LOGO", "Super_R": "LOGO"}
keyboard_down = set()  # keys held on the keyboard
portal_down = set()    # modifiers the portal's client holds
active = []            # (session path, shortcut id) activated and not yet deactivated


def chord():
    mods = sorted({TRIGGER_NAMES[k] for k in keyboard_down if k in TRIGGER_NAMES})
    keys = [k for k in keyboard_down if k not in MODIFIERS.values()]
    return "+".join(mods + keys) if len(keys) == 1 else ""


class Control(dbus.service.Object):
    def __init__(self, portal):
        super().__init__(bus, "/control")
        self.portal = portal

    @dbus.service.method("org.kestreliahost.FakePortal", in_signature="sb", out_signature="")
    def Fire(self, shortcut, pressed):
        for path in list(sessions):
            signal = self.portal.Activated if pressed else self.portal.Deactivated
            signal(dbus.ObjectPath(path), shortcut, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method("org.kestreliahost.FakePortal", in_signature="", out_signature="")
    def CloseSessions(self):
        for path, session in list(sessions.items()):
            session.Closed(dbus.Dictionary({}, signature="sv"))
            session.drop()

    @dbus.service.method("org.kestreliahost.FakePortal", in_signature="s", out_signature="")
    def PressKey(self, key):
        keyboard_down.add(str(key))
        trigger = chord()
        for path, shortcuts in bound_shortcuts.items():
            for sid, t in shortcuts.items():
                if trigger and t and t.upper() == trigger.upper() and path in sessions:
                    active.append((path, sid))
                    log("key %s activates %s" % (trigger, sid))
                    self.portal.Activated(dbus.ObjectPath(path), sid, dbus.UInt64(0),
                                          dbus.Dictionary({}, signature="sv"))

    @dbus.service.method("org.kestreliahost.FakePortal", in_signature="s", out_signature="")
    def ReleaseKey(self, key):
        keyboard_down.discard(str(key))
        if str(key) in MODIFIERS.values():
            return
        # The shortcut ends with its last non-modifier key, modifiers still down or not.
        for path, sid in list(active):
            active.remove((path, sid))
            log("Deactivated %s at=%.3f" % (sid, time.monotonic()))
            self.portal.Deactivated(dbus.ObjectPath(path), sid, dbus.UInt64(0),
                                    dbus.Dictionary({}, signature="sv"))

    @dbus.service.method("org.kestreliahost.FakePortal", in_signature="ss", out_signature="")
    def AssignKey(self, shortcut, trigger):
        # The user gives the shortcut a key in the desktop's settings.
        for known in components.values():
            if str(shortcut) in known:
                known[str(shortcut)] = str(trigger)
        for path, shortcuts in bound_shortcuts.items():
            if str(shortcut) in shortcuts:
                shortcuts[str(shortcut)] = str(trigger)
                self.portal.ShortcutsChanged(dbus.ObjectPath(path), described(path))

    @dbus.service.method("org.kestreliahost.FakePortal", in_signature="s", out_signature="")
    def OwnKey(self, trigger):
        # Another application's shortcut has the key.
        components.setdefault("another-application", {})["its-shortcut"] = str(trigger)


portal = Portal()
control = Control(portal)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
print("ready", flush=True)
GLib.MainLoop().run()
