#!/usr/bin/python3
# A stand-in for the XDG desktop portal on a private session bus: GlobalShortcuts and RemoteDesktop
# with their Request / Session objects. Behaviour comes from the environment:
#   FAKE_PORTAL_BIND=grant|refuse|silent   answer to BindShortcuts
#   FAKE_PORTAL_START=grant|refuse|silent  answer to RemoteDesktop.Start
#   FAKE_PORTAL_LOG=<file>                 every call is appended as one line
#   FAKE_PORTAL_HOLD_VERSIONS=1            answers the two interfaces' "version" only once both
#                                          were asked (a caller asking one after the other waits
#                                          past its limit)
# A control interface (org.kestreliahost.FakePortal at /control) lets a test fire Activated,
# Deactivated and close sessions. Prints "ready" once the name is owned.
import os
import sys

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
        sessions.pop(self.path, None)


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
            value = dbus.UInt32(1 if interface == GS else 2)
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
        log("GS.CreateSession")
        request = Request(sender, options["handle_token"])
        session = Session(sender, options["session_handle_token"])
        request.answer(0, {"session_handle": dbus.String(session.path)})
        return dbus.ObjectPath(request.path)

    @dbus.service.method(GS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        for sid, props in shortcuts:
            log("GS.BindShortcuts %s %s" % (sid, props.get("preferred_trigger", "")))
        request = Request(sender, options["handle_token"])
        mode = os.environ.get("FAKE_PORTAL_BIND", "grant")
        if mode == "grant":
            bound = dbus.Array([dbus.Struct((sid, dbus.Dictionary({"description": props["description"],
                                                                    "trigger_description": "Alt+1"},
                                                                   signature="sv")))
                                for sid, props in shortcuts], signature="(sa{sv})")
            request.answer(0, {"shortcuts": bound})
        elif mode == "refuse":
            request.answer(1, {})
        return dbus.ObjectPath(request.path)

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
            request.answer(0, {"devices": dbus.UInt32(1), "restore_token": dbus.String("token-42")})
        elif mode == "refuse":
            request.answer(1, {})
        return dbus.ObjectPath(request.path)

    @dbus.service.method(RD, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        if str(session) not in sessions:
            raise dbus.exceptions.DBusException("session closed", name="org.freedesktop.portal.Error.NotFound")
        log("RD.Keysym 0x%x %d" % (keysym, state))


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
            sessions.pop(path, None)


portal = Portal()
control = Control(portal)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
print("ready", flush=True)
GLib.MainLoop().run()
