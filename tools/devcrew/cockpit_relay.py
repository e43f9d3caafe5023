"""The development crew centre's cockpit relay.

Two pilots of one booking and its observers each hold one WebSocket connection at
/cockpit/ws?ticket=T on the crew centre's own ports. The relay forwards each text of
one pilot to the other pilot and the observer kinds to the observers, announces who is
present (`peer`, `watch`), keeps each pilot's latest `hello` for observers who come later,
acts on `unwatch` and passes an observer's `sync` to the pilots. Tickets are used once.

The WebSocket side (handshake, framing, masking, pings) is Debian's python3-websockets,
driven without its own sockets on the connection the HTTP handler accepted; only serving a
connection needs it.
"""

import json
import os
import sys
import queue
import secrets
import socket
import threading

PATH = "/cockpit/ws"
OBSERVED = {"hello", "roles", "pos", "st", "set", "full", "pz"}
SEATS = ("captain", "first_officer")


class Member:
    """One connection: a pilot (role) or an observer (user)."""

    def __init__(self, sock, proto, booking, role=None, user=None, name=""):
        self.sock = sock
        self.proto = proto
        self.booking = booking
        self.role = role
        self.user = user
        self.name = name
        self.out = queue.Queue()
        self.gone = False

    def send(self, obj_or_text, fragments=1):
        text = obj_or_text if isinstance(obj_or_text, str) else json.dumps(obj_or_text)
        self.out.put((text, fragments))


class Relay:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.on = True
        self.tickets = {}
        self.issued = 0
        self.used = []
        self.bookings = {}
        self.forwarded = 0
        self.members = []

    # --- tickets -----------------------------------------------------------
    def ticket(self, booking_id, who):
        tok = secrets.token_urlsafe(12) + "/+"
        with self.lock:
            self.tickets[tok] = dict(who, booking=str(booking_id))
            self.issued += 1
        return tok

    # --- control -----------------------------------------------------------
    def control(self, body):
        with self.lock:
            if "on" in body:
                self.on = bool(body["on"])
                if not self.on:
                    for m in list(self.members):
                        m.gone = True
                        try:
                            m.sock.shutdown(socket.SHUT_RDWR)
                        except OSError:
                            pass
            if "send" in body:
                s = body["send"]
                b = self.bookings.get(str(s.get("booking")), {})
                target = b.get("pilots", {}).get(s.get("to"))
                if target:
                    target.send(s.get("text", ""), int(s.get("fragments", 1)))
            return {
                "on": self.on,
                "issued": self.issued,
                "used": list(self.used),
                "forwarded": self.forwarded,
                "bookings": {bid: {"pilots": sorted(b["pilots"]), "observers": sorted(b["observers"]),
                                   "hellos": sorted(b["hellos"])}
                             for bid, b in self.bookings.items()},
            }

    # --- one connection ----------------------------------------------------
    def serve(self, handler, rec):
        """Runs one WebSocket connection on the handler's socket until it ends."""
        # Imported here, so that the rest of the crew centre runs without python3-websockets.
        from websockets.http11 import Request
        from websockets.server import ServerConnection
        tok = rec["args"].get("ticket", "")
        with self.lock:
            on = self.on
            info = self.tickets.pop(tok, None) if on else None
            if info is not None:
                self.used.append(tok)
        if not on:
            return handler._error(503, "The cockpit relay is stopped.")
        if info is None:
            return handler._error(403, "Unknown or used ticket.")
        # The handler has read the request's head already: it is handed to the library as read.
        proto = ServerConnection()
        head = handler.raw_requestline + b"".join(
            ("%s: %s\r\n" % (k, v)).encode("latin-1") for k, v in handler.headers.items()) + b"\r\n"
        proto.receive_data(head)
        request = next(ev for ev in proto.events_received() if isinstance(ev, Request))
        response = proto.accept(request)
        proto.send_response(response)
        sock = handler.connection
        for data in proto.data_to_send():
            sock.sendall(data)
        handler.close_connection = True
        if response.status_code != 101:
            return
        member = Member(sock, proto, info["booking"], info.get("role"), info.get("user"), info.get("name", ""))
        self._join(member)
        try:
            self._pump(member)
        finally:
            self._leave(member)

    def _pump(self, m):
        from websockets.connection import State
        from websockets.frames import Opcode

        m.sock.settimeout(0.02)
        while not m.gone and m.proto.state is not State.CLOSED:
            try:
                data = m.sock.recv(65536)
                if not data:
                    m.proto.receive_eof()
                    break
                m.proto.receive_data(data)
            except (socket.timeout, TimeoutError):
                pass
            except (OSError, ValueError):
                break
            for ev in m.proto.events_received():
                if os.environ.get("DEVCREW_LOG"):
                    sys.stderr.write("relay: %s %r\n" % (ev.opcode, ev.data[:60]))
                if ev.opcode is Opcode.TEXT:
                    self._text(m, ev.data.decode("utf-8", "replace"))
            while True:
                try:
                    text, fragments = m.out.get_nowait()
                except queue.Empty:
                    break
                raw = text.encode("utf-8")
                if fragments > 1:
                    step = max(1, len(raw) // fragments)
                    pieces = [raw[i:i + step] for i in range(0, len(raw), step)]
                    m.proto.send_text(pieces[0], fin=len(pieces) == 1)
                    for i, p in enumerate(pieces[1:], 1):
                        m.proto.send_continuation(p, fin=i == len(pieces) - 1)
                else:
                    m.proto.send_text(raw)
            try:
                for data in m.proto.data_to_send():
                    if data:
                        m.sock.sendall(data)
            except OSError:
                break

    # --- presence and forwarding ------------------------------------------
    def _booking(self, bid):
        return self.bookings.setdefault(bid, {"pilots": {}, "observers": {}, "hellos": {}})

    def _join(self, m):
        with self.lock:
            self.members.append(m)
            b = self._booking(m.booking)
            if m.role:
                old = b["pilots"].get(m.role)
                if old is not None:
                    old.gone = True
                b["pilots"][m.role] = m
                b["hellos"].pop(m.role, None)
                for role, other in b["pilots"].items():
                    if other is not m:
                        m.send({"t": "peer", "present": True, "name": other.name, "role": role})
                        other.send({"t": "peer", "present": True, "name": m.name, "role": m.role})
                for obs in b["observers"].values():
                    obs.send({"t": "peer", "present": True, "name": m.name, "role": m.role})
                    m.send({"t": "watch", "u": obs.user, "name": obs.name, "present": True})
            else:
                old = b["observers"].get(m.user)
                if old is not None:
                    old.gone = True
                b["observers"][m.user] = m
                for role, p in b["pilots"].items():
                    m.send({"t": "peer", "present": True, "name": p.name, "role": role})
                    if role in b["hellos"]:
                        m.send(b["hellos"][role])
                    p.send({"t": "watch", "u": m.user, "name": m.name, "present": True})

    def _leave(self, m):
        with self.lock:
            if m in self.members:
                self.members.remove(m)
            b = self._booking(m.booking)
            if m.role and b["pilots"].get(m.role) is m:
                del b["pilots"][m.role]
                b["hellos"].pop(m.role, None)
                for other in list(b["pilots"].values()) + list(b["observers"].values()):
                    other.send({"t": "peer", "present": False, "name": m.name, "role": m.role})
            elif m.user is not None and b["observers"].get(m.user) is m:
                del b["observers"][m.user]
                for p in b["pilots"].values():
                    p.send({"t": "watch", "u": m.user, "name": m.name, "present": False})

    def _text(self, m, text):
        try:
            msg = json.loads(text)
        except ValueError:
            return
        if not isinstance(msg, dict):
            return
        kind = msg.get("t")
        with self.lock:
            b = self._booking(m.booking)
            if m.role is None:
                if kind == "sync":
                    for p in b["pilots"].values():
                        p.send(text)
                return
            if kind == "unwatch":
                obs = b["observers"].get(msg.get("u"))
                if obs is not None:
                    obs.gone = True
                return
            if kind == "hello":
                b["hellos"][m.role] = text
            for role, other in b["pilots"].items():
                if other is not m:
                    other.send(text)
                    self.forwarded += 1
            if kind in OBSERVED:
                for obs in b["observers"].values():
                    obs.send(text)


RELAY = Relay()


def is_upgrade(rec):
    return rec["path"] == PATH and rec["headers"].get("upgrade", "").lower() == "websocket"


def seat_of(state, token):
    """Who a token is in the shared cockpit: the state's `cockpit_seats`, else the captain."""
    seats = state.get("cockpit_seats") or {}
    who = seats.get(token) or {"role": "captain", "name": state["pilot"].get("name", "")}
    return {"role": who.get("role") if who.get("role") in SEATS else "captain", "name": who.get("name", "")}


def watcher_of(state, token):
    """An observer: the state's `cockpit_watchers` entry for the token, else user 1."""
    who = (state.get("cockpit_watchers") or {}).get(token) or {}
    return {"user": int(who.get("user", 1)), "name": who.get("name", state["pilot"].get("name", ""))}
