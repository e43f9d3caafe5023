#!/usr/bin/python3
"""A UDP peer for the simulator tests, independent of the C++ code under test.

listen COUNT [TIMEOUT_S]
    Binds 127.0.0.1 on a free port, prints the port, then prints each of COUNT
    datagrams as "<sender address> <hex bytes>" and exits 0 (2 on a time-out).
beacon GROUP PORT INTERFACE ROUNDS INTERVAL_S HEX [HEX ...]
    Sends the given datagrams, in order, to the multicast GROUP:PORT out of the
    interface with address INTERFACE, ROUNDS times with INTERVAL_S between rounds.
    Prints "ready" first.
"""
import socket
import sys
import time


def listen(count, timeout_s):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(timeout_s)
    print(sock.getsockname()[1], flush=True)
    for _ in range(count):
        try:
            data, sender = sock.recvfrom(70000)
        except socket.timeout:
            return 2
        print(sender[0], data.hex(), flush=True)
    return 0


def beacon(group, port, interface, rounds, interval_s, payloads):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(interface))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    print("ready", flush=True)
    for _ in range(rounds):
        for payload in payloads:
            sock.sendto(payload, (group, port))
        time.sleep(interval_s)
    return 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "listen":
        return listen(int(argv[2]), float(argv[3]) if len(argv) > 3 else 10.0)
    if len(argv) >= 8 and argv[1] == "beacon":
        payloads = [bytes.fromhex(h) for h in argv[7:]]
        return beacon(argv[2], int(argv[3]), argv[4], int(argv[5]), float(argv[6]), payloads)
    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
