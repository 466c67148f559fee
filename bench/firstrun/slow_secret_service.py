#!/usr/bin/python3
"""A slow Secret Service for benchmarks: owns org.freedesktop.secrets on the session bus and
answers each search for items and each new item only after --delay seconds (so every read and
every write of a secret takes that long); the other calls answer at once. It holds one in-memory collection whose items a
client may create and read (plain sessions only: the encrypted algorithm is refused, as some
services do, and clients fall back to "plain"). Prints "ready" once the name is owned.
"""
import argparse
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.secrets"
SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROPS = "org.freedesktop.DBus.Properties"
ROOT = "/org/freedesktop/secrets"
LOGIN = ROOT + "/collection/login"
NO_PROMPT = dbus.ObjectPath("/")
DELAY = 2.0


def slowly(reply, *values):
    GLib.timeout_add(int(DELAY * 1000), lambda: (reply(*values), False)[1])


def later(reply, *values):
    GLib.idle_add(lambda: (reply(*values), False)[1])


def later_error(error, message):
    GLib.idle_add(lambda: (error(dbus.DBusException(message, name=message)), False)[1])


class Item(dbus.service.Object):
    def __init__(self, bus, path, attributes, label, secret):
        super().__init__(bus, path)
        self.path, self.attributes, self.label, self.secret = path, attributes, label, secret

    def props(self):
        return {"Attributes": dbus.Dictionary(self.attributes, signature="ss"), "Label": self.label,
                "Locked": False, "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v", async_callbacks=("ok", "err"))
    def Get(self, iface, name, ok, err):
        later(ok, self.props()[name])

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}", async_callbacks=("ok", "err"))
    def GetAll(self, iface, ok, err):
        later(ok, self.props())

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)", async_callbacks=("ok", "err"))
    def GetSecret(self, session, ok, err):
        later(ok, (session, dbus.ByteArray(b""), dbus.ByteArray(self.secret), "text/plain"))

    @dbus.service.method(ITEM, in_signature="", out_signature="o", async_callbacks=("ok", "err"))
    def Delete(self, ok, err):
        STORE.items.pop(self.path, None)
        self.remove_from_connection()
        later(ok, NO_PROMPT)


class Store:
    items = {}
    count = 0


STORE = Store()


def matching(attributes):
    return [dbus.ObjectPath(p) for p, item in STORE.items.items()
            if all(item.attributes.get(k) == v for k, v in attributes.items())]


class Collection(dbus.service.Object):
    def props(self):
        return {"Items": dbus.Array([dbus.ObjectPath(p) for p in STORE.items], signature="o"),
                "Label": "Login", "Locked": False, "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v", async_callbacks=("ok", "err"))
    def Get(self, iface, name, ok, err):
        later(ok, self.props()[name])

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}", async_callbacks=("ok", "err"))
    def GetAll(self, iface, ok, err):
        later(ok, self.props())

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo",
                         async_callbacks=("ok", "err"))
    def CreateItem(self, properties, secret, replace, ok, err):
        attributes = dict(properties.get(ITEM + ".Attributes", {}))
        label = str(properties.get(ITEM + ".Label", ""))
        for path in matching(attributes) if replace else []:
            STORE.items.pop(str(path)).remove_from_connection()
        STORE.count += 1
        path = LOGIN + "/" + str(STORE.count)
        STORE.items[path] = Item(self.connection, path, attributes, label, bytes(secret[2]))
        slowly(ok, dbus.ObjectPath(path), NO_PROMPT)

    @dbus.service.method(COLLECTION, in_signature="a{ss}", out_signature="ao", async_callbacks=("ok", "err"))
    def SearchItems(self, attributes, ok, err):
        later(ok, dbus.Array(matching(attributes), signature="o"))


class Service(dbus.service.Object):
    def props(self):
        return {"Collections": dbus.Array([dbus.ObjectPath(LOGIN)], signature="o")}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v", async_callbacks=("ok", "err"))
    def Get(self, iface, name, ok, err):
        later(ok, self.props()[name])

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}", async_callbacks=("ok", "err"))
    def GetAll(self, iface, ok, err):
        later(ok, self.props())

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo", async_callbacks=("ok", "err"))
    def OpenSession(self, algorithm, value, ok, err):
        if algorithm != "plain":
            later_error(err, "org.freedesktop.DBus.Error.NotSupported")
            return
        later(ok, dbus.String("", variant_level=1), dbus.ObjectPath(ROOT + "/session/1"))

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao", async_callbacks=("ok", "err"))
    def SearchItems(self, attributes, ok, err):
        slowly(ok, dbus.Array(matching(attributes), signature="o"), dbus.Array([], signature="o"))

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo", async_callbacks=("ok", "err"))
    def Unlock(self, objects, ok, err):
        later(ok, dbus.Array(objects, signature="o"), NO_PROMPT)

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}", async_callbacks=("ok", "err"))
    def GetSecrets(self, items, session, ok, err):
        found = {}
        for path in items:
            item = STORE.items.get(str(path))
            if item:
                found[path] = (session, dbus.ByteArray(b""), dbus.ByteArray(item.secret), "text/plain")
        later(ok, dbus.Dictionary(found, signature="o(oayays)"))

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o", async_callbacks=("ok", "err"))
    def ReadAlias(self, name, ok, err):
        later(ok, dbus.ObjectPath(LOGIN))


def main():
    global DELAY
    p = argparse.ArgumentParser()
    p.add_argument("--delay", type=float, default=2.0)
    DELAY = p.parse_args().delay
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    Service(bus, ROOT)
    Collection(bus, LOGIN)
    Collection(bus, ROOT + "/aliases/default")
    name = dbus.service.BusName(BUS_NAME, bus)  # owned while referenced
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name
    return 0


if __name__ == "__main__":
    sys.exit(main())
