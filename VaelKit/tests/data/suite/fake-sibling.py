#!/usr/bin/python3
"""A sibling suite program as the suite tests need one.

  fake-sibling.py own BUS_NAME BUNDLE_ID
      Owns BUS_NAME on the session bus with an org.freedesktop.Application object, prints
      "ready", then "activate" for every Activate call and "wake" for every wake-up
      notification of BUNDLE_ID's application. Runs until killed.

  fake-sibling.py send COMMANDS_DIR SOURCE TARGET KIND [--payload TEXT] [--age SECONDS]
                        [--mark NAME]
      Writes a command envelope for TARGET into its mailbox in COMMANDS_DIR, as a sibling
      written in another language would (lower-case id, keys in its own order), dated AGE
      seconds ago, then posts TARGET's wake-up notification, then the notification NAME, and
      prints the envelope's id.

  fake-sibling.py publish ROOT [--notify] FILE JSON [FILE JSON ...]
      Publishes telemetry as a sibling written in another language would: writes each JSON text,
      with "$PID" replaced by its process id and "$NOW" by the current time, to ROOT/FILE
      (folders 0700, files 0600, replaced atomically), posts the telemetry-updated notification
      when asked, prints "published" and lives until killed.
"""
import argparse
import datetime
import json
import os
import signal
import sys
import tempfile
import uuid

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NOTIFICATIONS_PATH = "/com/zantheron/suite"
NOTIFICATIONS_INTERFACE = "com.zantheron.suite.Notifications"


def wake_name(bundle_or_raw):
    return "com.zantheron.suite.command." + bundle_or_raw.split(".")[-1].lower()


class Application(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Application", in_signature="a{sv}")
    def Activate(self, platform_data):
        print("activate", flush=True)


def own(bus_name, bundle_id):
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    path = "/" + bus_name.replace(".", "/").replace("-", "_")
    Application(bus, path)
    bus.add_signal_receiver(lambda *args: print("wake", flush=True), signal_name="Posted",
                            dbus_interface=NOTIFICATIONS_INTERFACE, path=NOTIFICATIONS_PATH,
                            arg0=wake_name(bundle_id))
    # Kept for the process's life: dropping it would give the name up.
    name = dbus.service.BusName(bus_name, bus, do_not_queue=True)
    bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", "", ())
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


def post(bus, name):
    signal = dbus.lowlevel.SignalMessage(NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE, "Posted")
    signal.append(name, "", False, signature="ssb")
    bus.send_message(signal)


def send(commands_dir, source, target, kind, payload, age, mark):
    stamp = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=age)
    envelope = {
        "kind": kind,
        "targetApp": target,
        "sourceApp": source,
        "timestamp": stamp.strftime("%Y-%m-%dT%H:%M:%SZ"),
        "id": str(uuid.uuid4()),
        "targetPID": None,
    }
    if payload is not None:
        envelope["payload"] = payload
    os.makedirs(commands_dir, mode=0o700, exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=commands_dir, prefix=".send-")
    with os.fdopen(fd, "w") as out:
        json.dump(envelope, out, separators=(",", ":"))
    os.replace(temporary, os.path.join(commands_dir, target.lower() + "-cmd.json"))

    bus = dbus.SessionBus()
    post(bus, wake_name(target))
    if mark:
        post(bus, mark)
    bus.flush()
    print(envelope["id"], flush=True)


def private_folders(folder):
    if not os.path.isdir(folder):
        private_folders(os.path.dirname(folder))
        os.mkdir(folder, 0o700)


def publish(root, notify, pairs):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    for relative, text in zip(pairs[0::2], pairs[1::2]):
        path = os.path.join(root, relative)
        private_folders(os.path.dirname(path))
        fd, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".publish-")
        with os.fdopen(fd, "w") as out:
            out.write(text.replace('"$PID"', str(os.getpid())).replace("$NOW", now))
        os.replace(temporary, path)
    if notify:
        bus = dbus.SessionBus()
        post(bus, "com.zantheron.suite.telemetryUpdated")
        bus.flush()
    print("published", flush=True)
    while True:
        signal.pause()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="mode", required=True)
    o = sub.add_parser("own")
    o.add_argument("bus_name")
    o.add_argument("bundle_id")
    s = sub.add_parser("send")
    s.add_argument("commands_dir")
    s.add_argument("source")
    s.add_argument("target")
    s.add_argument("kind")
    s.add_argument("--payload")
    s.add_argument("--age", type=float, default=0)
    s.add_argument("--mark")
    p = sub.add_parser("publish")
    p.add_argument("root")
    p.add_argument("--notify", action="store_true")
    p.add_argument("pairs", nargs="+")
    args = parser.parse_args()
    if args.mode == "own":
        own(args.bus_name, args.bundle_id)
    elif args.mode == "publish":
        publish(args.root, args.notify, args.pairs)
    else:
        send(args.commands_dir, args.source, args.target, args.kind, args.payload, args.age, args.mark)


if __name__ == "__main__":
    sys.exit(main())
