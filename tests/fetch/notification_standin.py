"""A stand-in for the desktop's notification service: owns org.freedesktop.Notifications on the
session bus of DBUS_SESSION_BUS_ADDRESS and writes every Notify call it gets to a file, one JSON
object a line. It prints "ready" once it owns the name. Run with: notification_standin.py RECORD
(by a python3 with PyGObject).
"""

import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg name="capabilities" type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    record = open(sys.argv[1], "a", encoding="utf-8")
    calls = 0

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        nonlocal calls
        if method == "Notify":
            app_name, replaces_id, icon, summary, body, actions, hints, timeout = parameters.unpack()
            calls += 1
            record.write(json.dumps({"app_name": app_name, "replaces_id": replaces_id, "app_icon": icon,
                                     "summary": summary, "body": body, "actions": actions,
                                     "hints": {k: str(v) for k, v in hints.items()},
                                     "expire_timeout": timeout}) + "\n")
            record.flush()
            invocation.return_value(GLib.Variant("(u)", (calls,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tarvik tests", "1", "1.2")))

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object(PATH, info, on_call, None, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        print("the name is owned by another", flush=True)
        return 1
    print("ready", flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
