#!/usr/bin/python3
"""Development Infinite Flight device: a small Connect API (version 2) server on loopback.

Serves a manifest and the aircraft's states over TCP, flown from a recorded flight (one
{"t": seconds, "s": {sample fields}} object per line, the form of recorded samples) or, without
one, an aircraft standing at a gate. Optionally sends discovery announcements over UDP.

    ifpeer.py [--port N] [--bind ADDR] [--flight FILE] [--realtime]
              [--gs-unit ms|kt] [--vs-unit ms|fpm|fps] [--n1 percent|fraction] [--omit PATH]...
              [--fault N:KIND[:ARG[:PATH]]]... [--nopos-connection N]...
              [--announce-port P] [--announce-from ADDR] [--announce-addresses A,B,...]
              [--announce-every S]

Port 0 (the default) lets the system choose. When ready it prints one JSON line on stdout:
{"port": PORT}; later lines report what happened: {"event": "connect", "n": 2},
{"event": "closed", "n": 1} (a reader that stops reading them stalls the device once the pipe
is full, so only connections are reported).

The flight advances one sample per exchange (an exchange starts with a request for the
latitude), so a client on a test clock stays in step; --realtime picks the sample by the time
since the first manifest instead, for a manual check with a real client.

Faults, on value exchange N (counted from 1 over all connections):
    N:drop[:PATH]          no answer for PATH (default aircraft/0/is_on_ground)
    N:empty[:PATH]         an answer of length 0 for PATH (decodes to nothing)
    N:length:LEN[:PATH]    the answer for PATH (default aircraft/0/latitude) carries length LEN;
                           up to 4 MiB the payload follows (the value, padded with zeros),
                           above it only 16 bytes follow
    N:unasked:K            K answers for ids nobody asked, before the real ones
    N:close                half of the latitude's answer, then the connection is closed
--nopos-connection N: the manifest of the Nth connection (from 1) lacks the latitude.
"""

import argparse
import json
import math
import os
import socket
import struct
import sys
import threading
import time

MS_TO_KT = 1.94384
MS_TO_FPM = 196.85

BOOL, INT32, FLOAT32, FLOAT64, STRING, INT64 = range(6)

LAT = "aircraft/0/latitude"

STATES = [
    (LAT, FLOAT64),
    ("aircraft/0/longitude", FLOAT64),
    ("aircraft/0/altitude_msl", FLOAT32),
    ("aircraft/0/altitude_agl", FLOAT32),
    ("aircraft/0/groundspeed", FLOAT32),
    ("aircraft/0/indicated_airspeed", FLOAT32),
    ("aircraft/0/vertical_speed", FLOAT32),
    ("aircraft/0/heading_true", FLOAT32),
    ("aircraft/0/heading_magnetic", FLOAT32),
    ("aircraft/0/is_on_ground", BOOL),
    ("aircraft/0/pitch", FLOAT32),
    ("aircraft/0/bank", FLOAT32),
    ("aircraft/0/systems/landing_gear/lever_state", INT32),
    ("aircraft/0/systems/flaps/state", INT32),
    ("aircraft/0/systems/flaps/max_state", INT32),
    ("aircraft/0/systems/parking_brake/state", FLOAT32),
    ("aircraft/0/systems/spoilers/state", FLOAT32),
    ("infiniteflight/is_paused", BOOL),
    ("aircraft/0/name", STRING),
    ("aircraft/0/livery", STRING),
    ("aircraft/0/systems/engines/0/n1", FLOAT32),
    ("aircraft/0/systems/engines/0/state", BOOL),
    ("aircraft/0/systems/engines/1/n1", FLOAT32),
    ("aircraft/0/systems/engines/1/state", BOOL),
    # States the source never asks for, as a real manifest has many.
    ("aircraft/0/systems/autopilot/on", BOOL),
    ("environment/wind_direction", FLOAT32),
]

GATE = {"t": 0.0, "s": {"lat": 50.0333, "lon": 8.5706, "altitude_ft": 364.0, "agl_ft": 0.0,
                        "groundspeed_kt": 0.0, "heading": 250.0, "vs_fpm": 0.0, "on_ground": True,
                        "engines_running": False, "parking_brake": True, "aircraft_title": "Airbus A320"}}


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def pack_value(kind, value):
    if kind == BOOL:
        return struct.pack("<B", 1 if value else 0)
    if kind == INT32:
        return struct.pack("<i", int(value))
    if kind == FLOAT32:
        return struct.pack("<f", float(value))
    if kind == FLOAT64:
        return struct.pack("<d", float(value))
    if kind == INT64:
        return struct.pack("<q", int(value))
    data = str(value).encode("utf-8")
    return struct.pack("<i", len(data)) + data


def answer(sid, payload, length=None):
    return struct.pack("<ii", sid, len(payload) if length is None else length) + payload


class Device:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.samples = [GATE]
        if args.flight:
            with open(args.flight, encoding="utf-8") as f:
                self.samples = [json.loads(line) for line in f if line.strip()]
        omitted = set(args.omit or [])
        self.states = [(i, path, kind) for i, (path, kind) in enumerate(STATES) if path not in omitted]
        self.by_id = {i: (path, kind) for i, path, kind in self.states}
        self.lat_id = next(i for i, path, _ in self.states if path == LAT) if LAT not in omitted else None
        self.faults = {}
        for spec in args.fault or []:
            n, _, rest = spec.partition(":")
            self.faults.setdefault(int(n), []).append(rest.split(":"))
        self.nopos = set(args.nopos_connection or [])
        self.connections = 0
        self.exchanges = 0
        self.started = None

    def manifest(self, connection):
        lines = [f"{i},{kind},{path}" for i, path, kind in self.states
                 if not (connection in self.nopos and path == LAT)]
        return "\n".join(lines)

    def sample(self):
        if self.args.realtime:
            elapsed = time.monotonic() - (self.started or time.monotonic())
            t0 = self.samples[0]["t"]
            chosen = self.samples[0]
            for rec in self.samples:
                if rec["t"] - t0 > elapsed:
                    break
                chosen = rec
            return chosen["s"]
        return self.samples[min(max(self.exchanges - 1, 0), len(self.samples) - 1)]["s"]

    def value(self, path, s):
        """The state's value in the device's units; None when the sample lacks it."""
        gs_div = MS_TO_KT if self.args.gs_unit == "ms" else 1.0
        vs_div = {"ms": MS_TO_FPM, "fpm": 1.0, "fps": 60.0}[self.args.vs_unit]
        engines = s.get("engines") or [s.get("engines_running", False)] * 2
        if path.startswith("aircraft/0/systems/engines/"):
            n = int(path.split("/")[4])
            if n >= len(engines):
                return None
            on = bool(engines[n])
            if path.endswith("/state"):
                return on
            if self.args.n1 == "fraction":
                return 0.85 if on else 0.0
            return 85.0 if on else 0.0
        rad = math.radians
        table = {
            LAT: s.get("lat"),
            "aircraft/0/longitude": s.get("lon"),
            "aircraft/0/altitude_msl": s.get("altitude_ft"),
            "aircraft/0/altitude_agl": s.get("agl_ft"),
            "aircraft/0/groundspeed": None if s.get("groundspeed_kt") is None else s["groundspeed_kt"] / gs_div,
            "aircraft/0/indicated_airspeed": None if s.get("ias_kt") is None else s["ias_kt"] / gs_div,
            "aircraft/0/vertical_speed": None if s.get("vs_fpm") is None else s["vs_fpm"] / vs_div,
            "aircraft/0/heading_true": None if s.get("heading") is None else rad(s["heading"]),
            "aircraft/0/heading_magnetic": rad(s.get("heading_mag") if s.get("heading_mag") is not None
                                               else s.get("heading", 0.0)),
            "aircraft/0/is_on_ground": s.get("on_ground"),
            "aircraft/0/pitch": None if s.get("pitch_deg") is None else rad(s["pitch_deg"]),
            "aircraft/0/bank": None if s.get("bank_deg") is None else rad(s["bank_deg"]),
            "aircraft/0/systems/landing_gear/lever_state": None if s.get("gear_down") is None
            else (1 if s["gear_down"] else 0),
            "aircraft/0/systems/flaps/state": s.get("flaps_index") if s.get("flaps_index") is not None
            else (None if s.get("flaps") is None else round(s["flaps"] * 4)),
            "aircraft/0/systems/flaps/max_state": s.get("flaps_positions") or 4,
            "aircraft/0/systems/parking_brake/state": 1.0 if s.get("parking_brake") else 0.0,
            "aircraft/0/systems/spoilers/state": s.get("spoilers"),
            "infiniteflight/is_paused": bool(s.get("paused")),
            "aircraft/0/name": s.get("aircraft_title") or "",
            "aircraft/0/livery": s.get("aircraft_livery") or "",
        }
        return table.get(path, 0)


def serve(device, conn, number):
    faults = []
    try:
        while True:
            request = b""
            while len(request) < 5:
                chunk = conn.recv(5 - len(request))
                if not chunk:
                    return
                request += chunk
            sid = struct.unpack("<i", request[:4])[0]
            with device.lock:
                if sid == -1:
                    if device.started is None:
                        device.started = time.monotonic()
                    conn.sendall(answer(-1, pack_value(STRING, device.manifest(number))))
                    continue
                if sid not in device.by_id:
                    continue
                path, kind = device.by_id[sid]
                if sid == device.lat_id:
                    device.exchanges += 1
                    faults = device.faults.get(device.exchanges, [])
                    for fault in faults:
                        if fault[0] == "unasked":
                            for k in range(int(fault[1])):
                                conn.sendall(answer(90000 + k, pack_value(FLOAT32, 1.0)))
                        if fault[0] == "close":
                            whole = answer(sid, pack_value(kind, device.value(path, device.sample())))
                            conn.sendall(whole[: len(whole) // 2])
                            conn.shutdown(socket.SHUT_RDWR)
                            return
                sample = device.sample()
            payload = None
            length = None
            skip = False
            for fault in faults:
                if fault[0] == "drop" and path == (fault[1] if len(fault) > 1 else "aircraft/0/is_on_ground"):
                    skip = True
                if fault[0] == "empty" and path == (fault[1] if len(fault) > 1 else "aircraft/0/is_on_ground"):
                    payload = b""
                if fault[0] == "length" and path == (fault[2] if len(fault) > 2 else LAT):
                    length = int(fault[1])
                    value = pack_value(kind, device.value(path, sample) or 0)
                    if length <= 4 * 1024 * 1024:
                        payload = value + bytes(max(0, length - len(value)))
                        payload = payload[:length]
                    else:
                        payload = value + bytes(16 - len(value))
            if skip:
                continue
            if payload is None:
                value = device.value(path, sample)
                payload = b"" if value is None else pack_value(kind, value)
            conn.sendall(answer(sid, payload, length))
    except OSError:
        return
    finally:
        conn.close()
        emit({"event": "closed", "n": number})


def announce(args, api_port):
    addresses = args.announce_addresses.split(",") if args.announce_addresses else [args.announce_from]
    body = json.dumps({"Addresses": addresses, "Port": api_port, "DeviceName": "Development device",
                       "Aircraft": "A320", "State": "Playing"}).encode("utf-8")
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind((args.announce_from, 0))
    while True:
        try:
            sender.sendto(body, ("127.0.0.1", args.announce_port))
        except OSError:
            pass
        time.sleep(args.announce_every)


def watch_parent(parent):
    """Ends the device when the program that started it is gone, so a crashed test leaves none behind."""
    while os.getppid() == parent:
        time.sleep(1)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--flight")
    parser.add_argument("--realtime", action="store_true")
    parser.add_argument("--gs-unit", choices=["ms", "kt"], default="ms")
    parser.add_argument("--vs-unit", choices=["ms", "fpm", "fps"], default="ms")
    parser.add_argument("--n1", choices=["percent", "fraction"], default="percent")
    parser.add_argument("--omit", action="append")
    parser.add_argument("--fault", action="append")
    parser.add_argument("--nopos-connection", type=int, action="append")
    parser.add_argument("--announce-port", type=int)
    parser.add_argument("--announce-from", default="127.0.0.1")
    parser.add_argument("--announce-addresses")
    parser.add_argument("--announce-every", type=float, default=0.2)
    args = parser.parse_args()

    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    device = Device(args)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((args.bind, args.port))
    server.listen(8)
    port = server.getsockname()[1]
    if args.announce_port:
        threading.Thread(target=announce, args=(args, port), daemon=True).start()
    emit({"port": port})
    while True:
        conn, _ = server.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with device.lock:
            device.connections += 1
            number = device.connections
        emit({"event": "connect", "n": number})
        threading.Thread(target=serve, args=(device, conn, number), daemon=True).start()


if __name__ == "__main__":
    main()
