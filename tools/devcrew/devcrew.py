#!/usr/bin/python3
"""Development crew centre: a small stand-in for the airline's web service.

Serves the flight road's operations under /api/v1/ over plain HTTP and HTTPS
on loopback, with one pilot and one booking. Everything it receives is kept,
and each test scripts its answers through /_control/ on the same ports.

    devcrew.py [--http-port N] [--https-port N] [--cert-dir DIR] [--exit-on-stdin-eof]

Port 0 (the default) lets the system choose. When ready it prints one JSON
line on stdout: {"http": PORT, "https": PORT} (https only with --cert-dir,
which must hold server.pem and server.key, see make_certs.sh).

Control (same ports, outside /api/v1/):
    GET  /_control/requests          what was received, oldest first
    POST /_control/reset             forget requests and scripts, default state
    POST /_control/script            {"match": {...}, "times": 1, "action": {...}}
    POST /_control/state             merge keys into the state (pilot, booking, ...)
    GET  /_control/state             the state
README.md beside this file lists the match and action members.
"""

import argparse
import base64
import copy
import gzip
import hashlib
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import cockpit_relay
import efb_pages

API = "/api/v1/"


def default_state():
    pilot = {
        "name": "Dana Test",
        "pilot_id": "NVA001",
        "rank": "First Officer",
        "memberships": [
            {"airline": {"slug": "norvane-air", "icao": "NVA", "name": "Norvane Air"}, "pilot_id": "NVA001"}
        ],
        "airline": {"icao": "NVA"},
        "lang": "en",
        "acars_channels": ["stable", "beta"],
    }
    booking = {
        "id": 4711,
        "flight_number": "NVA123",
        "callsign": "NVA123",
        "departure": {"icao": "EDDF", "name": "Frankfurt", "lat": 50.0333, "lon": 8.5706,
                      "elevation_ft": 364, "runways": []},
        "arrival": {"icao": "EGLL", "name": "London Heathrow", "lat": 51.4706, "lon": -0.4619,
                    "elevation_ft": 83, "runways": []},
        "alternate": "EGKK",
        "distance_nm": 355,
        "block_minutes": 95,
        "scheduled_off": "2026-12-15T10:00:00Z",
        "created_at": "2026-12-15T07:00:00Z",
        "route": "TOBAK UL607 KOK",
        "aircraft": {"type": "A320", "registration": "D-ANVA", "icao": "A320"},
        "aircraft_aliases": [],
        "airline": {"slug": "norvane-air", "icao": "NVA", "name": "Norvane Air"},
        "pilot_id": "NVA001",
        "flight_plan": {"route": "TOBAK UL607 KOK", "cruise_ft": 36000, "block_fuel_kg": 7800},
        "start_checks": {},
        "cruise_ft": 36000,
    }
    return {
        "email": "pilot@example.com",
        "password": "secret",
        "two_step_code": "",          # non-empty: auth/token wants this code
        "scan_code": "123456",        # the one-time code of auth/scan
        "device_polls": 1,            # polls answered 428 before the device is allowed
        "device_denied": False,
        "tokens": ["dev-token"],      # bearer tokens accepted
        "pilot": pilot,
        "bookings": [booking],
        "bookings_of": {},            # token -> the bookings it sees in place of `bookings`
        "current": 4711,              # id of the current booking, or null
        "messages": [],               # dispatch messages of the current booking
        "online": True,               # `online` of every position answer
        "pause": 0,                   # `pause` of every position answer (any JSON value)
        "lvar_probes": {"probes": [], "xplane": [], "fsuipc": [], "addon_reading": True, "datacheck": False},
        "support_key": {"public": "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
        "checklist": {"state": "missing"},
        "efb_on": True,               # `efb` of efb/current: the airline's EFB switched on
        "weight_unit": "kg",
        "efb_messages": {"company": [], "datalink": []},
        "positions": [],              # every position report received, in order
        "pireps": [],                 # every PIREP filed
        "close_on_pirep": False,      # true: a filed PIREP closes its booking; a second one gets 409
        "next_pirep_id": 9001,
        # Builds on offer: {"kind": "linux", "channel": "stable", "version": "2.9.0", "data": file text}.
        "releases": [],
        "manifest_key": None,         # Ed25519 private key (PEM file) signing the build lists; null: no lists
        "manifest_seq": {"stable": 1, "beta": 1, "dev": 1},
        "manifest_issued": None,      # `issued` of every list; null: now, false: none
        "windows_store": None,        # the Store page of the build list, when set
    }


class Crew:
    """Shared state of both servers."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.state = default_state()
        self.requests = []
        self.scripts = []
        self.device = {}
        self.seq = 0

    def take_script(self, rec):
        for s in self.scripts:
            if s["times"] == 0:
                continue
            if matches(s.get("match", {}), rec):
                if s["times"] > 0:
                    s["times"] -= 1
                return s["action"]
        return None


def matches(m, rec):
    if "method" in m and m["method"].upper() != rec["method"]:
        return False
    if "path" in m and m["path"] != rec["path"]:
        return False
    if "path_prefix" in m and not rec["path"].startswith(m["path_prefix"]):
        return False
    if "gzip" in m and bool(m["gzip"]) != rec["gzip"]:
        return False
    if "scheme" in m and m["scheme"] != rec["scheme"]:
        return False
    return True


CREW = Crew()

CHANNEL_GETS = {"stable": ["stable"], "beta": ["stable", "beta"], "dev": ["stable", "beta", "dev"]}
BUILDS_PREFIX = "/acars/builds/"


def version_key(text):
    """The program's version order: digit pieces compared by value."""
    pieces = text.strip().lstrip("v").split(".")
    return [int("".join(c for c in p if c.isdigit()) or "0") for p in pieces]


def newest_by_kind(releases, channels):
    """Kind to (index, release) of the newest release of the given channels."""
    out = {}
    for i, r in enumerate(releases):
        if r.get("channel", "stable") not in channels:
            continue
        cur = out.get(r["kind"])
        if cur is None or version_key(r["version"]) > version_key(cur[1]["version"]):
            out[r["kind"]] = (i, r)
    return out


def release_bytes(r):
    return r.get("data", "").encode("utf-8")


def build_info(i, r):
    data = release_bytes(r)
    name = urllib.parse.quote("NorvaneACARS-%s-%s" % (r["kind"], r["version"]), safe="")
    return {"version": r["version"], "channel": r.get("channel", "stable"),
            "sha256": hashlib.sha256(data).hexdigest(), "size": len(data),
            "path": "%s%d/%s" % (BUILDS_PREFIX, i, name)}


def sign(key_file, text):
    """The Ed25519 signature of text (UTF-8), by the openssl command."""
    with tempfile.NamedTemporaryFile(prefix="devcrew-list-") as f:
        f.write(text.encode("utf-8"))
        f.flush()
        out = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key_file, "-in", f.name],
                             capture_output=True, check=True)
    return base64.b64encode(out.stdout).decode("ascii")


def latest_answer(st, channel):
    """The build list for a pilot on `channel`, with a signed list per channel it takes."""
    gets = CHANNEL_GETS.get(channel, ["stable"])
    out = {"builds": {k: build_info(i, r) for k, (i, r) in newest_by_kind(st["releases"], gets).items()}}
    if st.get("manifest_key"):
        issued = st.get("manifest_issued")
        if issued is None:
            issued = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        out["manifests"] = {}
        for c in gets:
            listed = newest_by_kind(st["releases"], [c])
            manifest = {"channel": c, "seq": st["manifest_seq"].get(c, 1),
                        "builds": {k: {"version": r["version"], "sha256": hashlib.sha256(release_bytes(r)).hexdigest()}
                                   for k, (i, r) in listed.items()}}
            if issued is not False:
                manifest["issued"] = issued
            text = json.dumps(manifest)
            out["manifests"][c] = {"manifest": text, "signature": sign(st["manifest_key"], text)}
    if st.get("windows_store"):
        out["windows_store"] = st["windows_store"]
    return out


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "devcrew/1"
    scheme = "http"

    def setup(self):
        super().setup()
        # Headers and body go in separate writes; without this, Nagle and the
        # client's delayed ACK hold every answer back by 40 ms.
        try:
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass

    def log_message(self, fmt, *args):
        if os.environ.get("DEVCREW_LOG"):
            sys.stderr.write("devcrew: " + (fmt % args) + "\n")

    # --- plumbing -------------------------------------------------------
    def _read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        raw = b""
        while len(raw) < n:
            chunk = self.rfile.read(n - len(raw))
            if not chunk:
                break
            raw += chunk
        return raw

    def _record(self):
        raw = self._read_body()
        parts = urllib.parse.urlsplit(self.path)
        enc = (self.headers.get("Content-Encoding") or "").strip().lower()
        rec = {
            "seq": 0,
            "scheme": self.scheme,
            "port": self.server.server_address[1],
            "method": self.command,
            "target": self.path,
            "path": parts.path,
            "query": parts.query,
            "args": dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True)),
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "header_list": [[k, v] for k, v in self.headers.items()],
            "gzip": enc == "gzip",
            "raw_size": len(raw),
            "body": None,
            "body_text": None,
            "time": time.time(),
        }
        data = raw
        if rec["gzip"]:
            try:
                data = gzip.decompress(raw)
            except (OSError, EOFError, zlib.error):
                data = None
                rec["body_text"] = "<bad gzip>"
        if data:
            try:
                text = data.decode("utf-8")
                rec["body_text"] = text if len(text) <= 65536 else None
                rec["body_size"] = len(data)
                rec["body"] = json.loads(text)
            except (UnicodeDecodeError, ValueError):
                rec["body"] = None
        with CREW.lock:
            CREW.seq += 1
            rec["seq"] = CREW.seq
            if not parts.path.startswith("/_control/"):
                CREW.requests.append(rec)
            action = None if parts.path.startswith("/_control/") else CREW.take_script(rec)
        return rec, action

    def _send(self, status, body=b"", ctype="application/json", headers=None, reason=None):
        self.send_response(status, reason)
        if ctype is not None and body is not None:
            self.send_header("Content-Type", ctype)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body or b"")))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, status, obj, headers=None):
        self._send(status, json.dumps(obj).encode("utf-8"), "application/json", headers)

    def _error(self, status, detail, headers=None):
        self._json(status, {"detail": detail}, headers)

    def _handle(self):
        try:
            rec, action = self._record()
        except (ConnectionError, OSError):
            self.close_connection = True
            return
        if rec["path"].startswith("/_control/"):
            return self._control(rec)
        if cockpit_relay.is_upgrade(rec):
            return cockpit_relay.RELAY.serve(self, rec)
        if rec["path"].startswith("/_redirect/"):
            return self._redirect_hop(rec)
        if rec["path"].startswith("/_file/"):
            return self._file(rec)
        if action is not None:
            return self._act(rec, action)
        if rec["path"].startswith(BUILDS_PREFIX):
            return self._build_file(rec)
        if rec["path"] == "/efb" or rec["path"].startswith("/efb/"):
            return self._efb_page(rec)
        if rec["path"].startswith(API):
            return self._api(rec)
        self._error(404, "Not Found")

    do_GET = do_POST = do_DELETE = do_PUT = do_PATCH = do_HEAD = _handle

    # --- scripted answers ----------------------------------------------
    def _act(self, rec, a):
        if a.get("delay_s"):
            time.sleep(float(a["delay_s"]))
        if a.get("drop"):
            # Close without a word: no status line at all.
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if a.get("garbage"):
            self.wfile.write(b"NOT-HTTP garbage\r\n\r\n")
            self.wfile.flush()
            self.close_connection = True
            return
        headers = dict(a.get("headers", {}))
        if "redirect" in a:
            r = a["redirect"]
            hops = int(r.get("hops", 1))
            status = int(r.get("status", 302))
            final = r.get("to") or rec["target"]
            if hops > 1:
                loc = "/_redirect/%d?status=%d&to=%s" % (hops - 1, status, urllib.parse.quote(final, safe=""))
                if r.get("origin"):
                    loc = r["origin"] + loc
            else:
                loc = final
            headers["Location"] = loc
            return self._send(status, b"", None, headers)
        status = int(a.get("status", 200))
        if "passthrough" in a:
            # Answer as usual, with the extra headers.
            return self._api(rec, extra_headers=headers)
        if "big_body" in a:
            return self._big(status, int(a["big_body"]), a, headers)
        if "json" in a:
            body = json.dumps(a["json"]).encode("utf-8")
            ctype = a.get("content_type", "application/json")
        elif "body_b64" in a:
            body = base64.b64decode(a["body_b64"])
            ctype = a.get("content_type", "application/octet-stream")
        else:
            body = a.get("body", "").encode("utf-8")
            ctype = a.get("content_type", "text/html" if body else None)
        if a.get("short_body"):
            # Announce more than is sent, then close: a body cut short.
            self.send_response(status)
            if ctype:
                self.send_header("Content-Type", ctype)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body) + int(a["short_body"])))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if a.get("trickle_s"):
            # Send the body one byte at a time, pausing between bytes.
            self.send_response(status)
            if ctype:
                self.send_header("Content-Type", ctype)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(float(a["trickle_s"]))
            return
        self._send(status, body, ctype, headers, a.get("reason"))

    def _big(self, status, size, a, headers):
        self.send_response(status)
        self.send_header("Content-Type", a.get("content_type", "application/json"))
        for k, v in headers.items():
            self.send_header(k, v)
        chunked = a.get("chunked", False)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        block = b"[" + b" " * 65534 + b"]" if a.get("fill") == "json" else b" " * 65536
        sent = 0
        try:
            while sent < size:
                piece = block[: min(len(block), size - sent)]
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    self.wfile.write(piece)
                sent += len(piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except (ConnectionError, OSError):
            self.close_connection = True

    def _redirect_hop(self, rec):
        hops = int(rec["path"].rsplit("/", 1)[-1] or 1)
        status = int(rec["args"].get("status", 302))
        final = rec["args"].get("to", "/")
        if hops > 1:
            loc = "/_redirect/%d?status=%d&to=%s" % (hops - 1, status, urllib.parse.quote(final, safe=""))
        else:
            loc = final
        self._send(status, b"", None, {"Location": loc})

    def _file(self, rec):
        # /_file/<size>: that many bytes of "x"; ?type= sets the media type.
        try:
            size = int(rec["path"].rsplit("/", 1)[-1])
        except ValueError:
            return self._error(404, "Not Found")
        self._send(200, b"x" * size, rec["args"].get("type", "application/octet-stream"))

    def _build_file(self, rec):
        # /acars/builds/<index>/<name>: the file of release <index>.
        m = re.match(r"^%s(\d+)/[^/]+$" % re.escape(BUILDS_PREFIX), rec["path"])
        with CREW.lock:
            releases = CREW.state["releases"]
            i = int(m.group(1)) if m else -1
            data = release_bytes(releases[i]) if 0 <= i < len(releases) else None
        if data is None:
            return self._error(404, "Not Found")
        self._send(200, data, "application/octet-stream")

    # --- control --------------------------------------------------------
    def _control(self, rec):
        name = rec["path"][len("/_control/"):]
        body = rec["body"] if isinstance(rec["body"], dict) else {}
        with CREW.lock:
            if name == "requests" and self.command == "GET":
                out = list(CREW.requests)
                if "since" in rec["args"]:
                    out = [r for r in out if r["seq"] > int(rec["args"]["since"])]
                result = out
            elif name == "reset":
                CREW.reset()
                cockpit_relay.RELAY.reset()
                result = {"ok": True}
            elif name == "relay":
                result = cockpit_relay.RELAY.control(body)
            elif name == "script":
                CREW.scripts.append({"match": body.get("match", {}), "times": int(body.get("times", 1)),
                                     "action": body.get("action", {})})
                result = {"ok": True, "scripts": len(CREW.scripts)}
            elif name == "state" and self.command == "GET":
                result = CREW.state
            elif name == "state":
                CREW.state.update(body)
                result = {"ok": True}
            else:
                result = None
        if result is None:
            return self._error(404, "no such control")
        self._json(200, result)

    # --- the crew centre's own answers ---------------------------------
    def _token(self, rec):
        auth = rec["headers"].get("authorization", "")
        return auth[7:] if auth.startswith("Bearer ") else ""

    def _bookings(self):
        """The bookings the pilot of the request at hand sees."""
        st = CREW.state
        return st.get("bookings_of", {}).get(getattr(self, "_seen_by", ""), st["bookings"])

    def _booking(self, bid):
        for b in self._bookings():
            if str(b.get("id")) == str(bid):
                return b
        return None

    def _api(self, rec, extra_headers=None):
        with CREW.lock:
            status, obj = self._answer(rec)
        h = extra_headers or {}
        if obj is None:
            return self._send(status, b"", None, h)
        self._json(status, obj, h)

    def _answer(self, rec):
        op = rec["path"][len(API):].rstrip("/")
        m = rec["method"]
        body = rec["body"] if isinstance(rec["body"], dict) else {}
        st = CREW.state
        self._seen_by = ""
        # Sign-in flows need no token.
        if op == "auth/token" and m == "POST":
            if body.get("email") != st["email"] or body.get("password") != st["password"]:
                return 401, {"detail": "Wrong e-mail or password."}
            if st["two_step_code"] and body.get("code") != st["two_step_code"]:
                return 401, {"detail": "two_step_required"}
            return 200, {"token": self._issue()}
        if op == "auth/scan" and m == "POST":
            if body.get("code") != st["scan_code"]:
                return 401, {"detail": "That code isn't valid."}
            return 200, {"token": self._issue()}
        if op == "auth/device" and m == "POST":
            code = "dev-%d" % (len(CREW.device) + 1)
            CREW.device[code] = {"polls": 0}
            port = self.server.server_address[1]
            return 200, {"device_code": code, "user_code": "ABCD-EFGH",
                                    "verify_url": "%s://127.0.0.1:%d/device" % (self.scheme, port),
                                    "interval": 1, "expires_in": 600}
        if op == "auth/device/token" and m == "POST":
            d = CREW.device.get(body.get("device_code"))
            if d is None:
                return 400, {"detail": "expired"}
            if st["device_denied"]:
                return 403, {"detail": "denied"}
            d["polls"] += 1
            if d["polls"] <= st["device_polls"]:
                return 428, {"detail": "authorization_pending"}
            return 200, {"token": self._issue()}
        if op == "time" and m == "GET":
            return 200, {"now": time.time()}
        if op == "acars/latest" and m == "GET":
            return 200, latest_answer(st, rec["args"].get("channel", "stable"))
        token = self._token(rec)
        if token not in st["tokens"]:
            return 401, {"detail": "Not signed in."}
        self._seen_by = token
        if op == "auth/token" and m == "DELETE":
            st["tokens"].remove(token)
            return 204, None
        if op == "me" and m == "GET":
            return 200, st["pilot"]
        if op == "bookings" and m == "GET":
            return 200, {"bookings": self._bookings()}
        if op == "bookings/current" and m == "GET":
            bid = rec["args"].get("booking_id", st["current"])
            b = self._booking(bid) if bid is not None else None
            if b is None:
                return 404, {"detail": "No current booking."}
            return 200, b
        if op == "acars/lvar-probes" and m == "GET":
            return 200, st["lvar_probes"]
        if op == "acars/support-key" and m == "GET":
            return 200, st["support_key"]
        if op == "efb/checklist" and m == "GET":
            bid = rec["args"].get("booking_id", st["current"])
            return 200, {"booking_id": int(bid) if bid is not None else None,
                                    "checklist": st["checklist"]}
        if op == "efb/current" and m == "GET":
            bid = rec["args"].get("booking_id", st["current"])
            b = self._booking(bid) if bid is not None else None
            if b is None:
                return 404, {"detail": "No current booking."}
            return 200, {"booking": b, "efb": st["efb_on"], "weight_unit": st["weight_unit"],
                         "messages": st["efb_messages"], "checklist": st["checklist"]}
        if op == "efb/checklist/tick" and m == "POST":
            cl = st["checklist"]
            if not isinstance(cl, dict) or cl.get("state") == "missing":
                return 409, {"detail": "No checklist."}
            keys = body.get("keys") or []
            for phase in cl.get("phases", []):
                for item in phase.get("items", []):
                    if item.get("id") in keys or item.get("key") in keys:
                        item["ticked"] = bool(body.get("ticked"))
            return 200, {"ok": True}
        parts = op.split("/")
        if len(parts) == 3 and parts[0] == "bookings":
            b = self._booking(parts[1])
            if b is None:
                return 404, {"detail": "Booking not found"}
            what = parts[2]
            if what == "position" and m == "POST":
                st["positions"].append(body)
                return 200, self._position_answer()
            if what == "positions" and m == "POST":
                st["positions"].extend(body.get("positions", []))
                return 200, self._position_answer()
            if what == "pirep" and m == "POST":
                closing = st.get("close_on_pirep")
                if closing and any(p["booking_id"] == b["id"] for p in st["pireps"]):
                    return 409, {"detail": "This booking already has a PIREP."}
                pid = st["next_pirep_id"]
                st["next_pirep_id"] += 1
                st["pireps"].append({"booking_id": b["id"], "id": pid, "pirep": body})
                if closing and st["current"] == b["id"]:
                    st["current"] = None
                return 200, {"id": pid, "status": "accepted", "points": 100}
            if what == "messages" and m == "GET":
                return 200, {"messages": st["messages"]}
            if what == "messages" and m == "POST":
                return 200, {"ok": True}
        if op == "cockpit/ticket" and m == "POST":
            return 200, {"ticket": cockpit_relay.RELAY.ticket(body.get("booking_id"), cockpit_relay.seat_of(st, token))}
        if op == "cockpit/watch" and m == "POST":
            return 200, {"ticket": cockpit_relay.RELAY.ticket(body.get("booking_id"), cockpit_relay.watcher_of(st, token)),
                         "relay": cockpit_relay.PATH}
        if op == "efb/app-link" and m == "POST":
            return 200, {"path": "/efb/app?code=" + efb_pages.new_code(st)}
        if op in ("acars/crash", "acars/problem") and m == "POST":
            st.setdefault("crash_reports" if op == "acars/crash" else "problems", []).append(body)
            return 200, {}
        taught = self._teach_answer(op, m, body, st)
        if taught is not None:
            return taught
        invited = self._cockpit_invite_answer(op, m, body, rec["args"], st)
        if invited is not None:
            return invited
        return 404, {"detail": "Not Found"}

    def _efb_page(self, rec):
        with CREW.lock:
            status, html, location = efb_pages.answer(rec, CREW.state)
        self._send(status, html.encode("utf-8"), "text/html; charset=utf-8",
                   {"Location": location} if location else None)

    def _teach_answer(self, op, m, body, st):
        """Aircraft profiles (state `profiles`), taught-aircraft proposals (each post kept in
        `profile_posts`, answered with `profile_status`, 200 by default) and the pilot's
        switch answers (kept in `was_on`)."""
        if op == "acars/profiles" and m == "GET":
            return 200, {"profiles": st.get("profiles", [])}
        if op == "acars/profiles" and m == "POST":
            st.setdefault("profile_posts", []).append(body)
            status = int(st.get("profile_status", 200))
            if status >= 400:
                return status, {"detail": "The proposal wasn't taken (%d)." % status}
            return status, {"ok": True}
        parts = op.split("/")
        if len(parts) == 3 and parts[0] == "pireps" and parts[2] == "was-on" and m == "POST":
            st.setdefault("was_on", []).append({"pirep": parts[1], "code": body.get("code")})
            return 200, {"ok": True}
        return None

    def _cockpit_invite_answer(self, op, m, body, args, st):
        """Shared-cockpit invitations. A captain's booking carries `cockpit_invite` (`pending`:
        the invited pilot's name or null): `cockpit/code` answers the state's `cockpit_code` and a
        link to it, `cockpit/pilots` the state's `cockpit_pilots` whose name or code holds `q`,
        `cockpit/invite` and `cockpit/invite/cancel` set and clear `pending`. The pilot's own
        invitations are the state's `cockpit_invites`; `cockpit/answer` keeps each answer in
        `cockpit_answers` and takes the invitation away; `cockpit/join` with the code answers the
        state's `cockpit_join`; its `booking`, when it has one, joins the bookings of the pilot
        who typed the code instead of being answered."""
        if op == "cockpit/invites" and m == "GET":
            return 200, {"invites": st.get("cockpit_invites", [])}
        if op == "cockpit/answer" and m == "POST":
            pending = st.get("cockpit_invites", [])
            if not any(i.get("booking_id") == body.get("booking_id") for i in pending):
                return 404, {"detail": "No such invitation."}
            st.setdefault("cockpit_answers", []).append(
                {"booking_id": body.get("booking_id"), "accept": body.get("accept")})
            st["cockpit_invites"] = [i for i in pending if i.get("booking_id") != body.get("booking_id")]
            return 200, {"ok": True}
        if op == "cockpit/join" and m == "POST":
            if not st.get("cockpit_code") or body.get("code") != st["cockpit_code"]:
                return 404, {"detail": "That code isn't valid."}
            join = dict(st.get("cockpit_join", {}))
            joined = join.pop("booking", None)
            if joined is not None:
                mine = st.setdefault("bookings_of", {}).setdefault(self._seen_by, [])
                if all(b.get("id") != joined.get("id") for b in mine):
                    mine.append(joined)
            return 200, join
        if op not in ("cockpit/code", "cockpit/pilots", "cockpit/invite", "cockpit/invite/cancel"):
            return None
        b = self._booking(args.get("booking_id") if m == "GET" else body.get("booking_id"))
        if b is None or not isinstance(b.get("cockpit_invite"), dict):
            return 409, {"detail": "This booking can't be shared."}
        if op == "cockpit/code" and m == "POST":
            code = st.get("cockpit_code", "")
            return 200, {"code": code, "link": "https://crew.norvane.app/cockpit/join/" + code}
        pilots = st.get("cockpit_pilots", [])
        if op == "cockpit/pilots" and m == "GET":
            q = args.get("q", "").lower()
            return 200, {"pilots": [p for p in pilots if q in str(p.get("name", "")).lower()
                                    or q in str(p.get("code", "")).lower()]}
        if op == "cockpit/invite" and m == "POST":
            chosen = [p for p in pilots if p.get("id") == body.get("pilot_id")]
            if not chosen:
                return 404, {"detail": "No such pilot."}
            b["cockpit_invite"] = {"pending": chosen[0].get("name")}
            return 200, {"pending": chosen[0].get("name")}
        if op == "cockpit/invite/cancel" and m == "POST":
            b["cockpit_invite"] = {"pending": None}
            return 200, {}
        return None

    def _position_answer(self):
        st = CREW.state
        return {"online": st.get("online", True), "pause": st.get("pause", 0), "messages": st["messages"]}

    def _issue(self):
        tok = "tok-%d-%d" % (os.getpid(), len(CREW.state["tokens"]) + 1)
        CREW.state["tokens"].append(tok)
        return tok


class HttpsHandler(Handler):
    scheme = "https"


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def handle_error(self, request, client_address):
        # Refused handshakes and dropped clients are part of the tests.
        if os.environ.get("DEVCREW_LOG"):
            super().handle_error(request, client_address)


def main():
    ap = argparse.ArgumentParser(description="Development crew centre")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--http-port", type=int, default=0)
    ap.add_argument("--https-port", type=int, default=0)
    ap.add_argument("--no-http", action="store_true")
    ap.add_argument("--cert-dir", help="folder with server.pem and server.key; enables HTTPS")
    ap.add_argument("--exit-on-stdin-eof", action="store_true",
                    help="end when standard input closes (for tests that start it as a child)")
    args = ap.parse_args()

    servers = {}
    if not args.no_http:
        servers["http"] = Server((args.host, args.http_port), Handler)
    if args.cert_dir:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(args.cert_dir, "server.pem"), os.path.join(args.cert_dir, "server.key"))
        srv = Server((args.host, args.https_port), HttpsHandler)
        # The handshake runs in the handler's thread, not in accept().
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)
        servers["https"] = srv
    if not servers:
        ap.error("nothing to serve")

    for srv in servers.values():
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    print(json.dumps({k: s.server_address[1] for k, s in servers.items()}), flush=True)

    try:
        if args.exit_on_stdin_eof:
            while sys.stdin.buffer.read(65536):
                pass
            # Nothing is kept across runs, so there is nothing to wind down: a test's
            # crew centre ends at once instead of waiting out the servers' polling.
            sys.stdout.flush()
            os._exit(0)
        else:
            threading.Event().wait()
    except KeyboardInterrupt:
        pass
    for srv in servers.values():
        srv.shutdown()


if __name__ == "__main__":
    main()
