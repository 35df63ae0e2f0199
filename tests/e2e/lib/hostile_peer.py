#!/usr/bin/env python3
"""A hostile peer of the race server, for the online tests. It runs one attack
against the server (and the riders it finds in the server's log) until killed.

Usage: hostile_peer.py ATTACK SERVER_PORT SERVER_LOG

  cheat      a rider of its own that claims absurd crossings (the final lap's
             last entry one tick after the start, the largest indexes), chats a
             line feed and an escape sequence, then stays connected but sends no
             states
  forge      datagrams with each honest rider's source address (raw socket):
             CONNECTs of another and of the same version, junk without the
             connection id, 250 a second
  strangers  one-byte datagrams from 64 unknown ports, about 10000 a second, and a newcomer CONNECT every 0.2 s
  halfopen   CONNECT from 63 ports every second, never any further
  kickforge  KICK, FULL and NEW_RACE to every honest rider's port from another port

Counts go to stderr once a second.
"""
import re
import socket
import struct
import sys
import time

HOST = "127.0.0.1"
CONNECT, CLIENT_INFO, RACE_INFO, RACE_INFO_ACK, RIDER_INFO, RIDER_INFO_ACK = 0, 3, 4, 5, 6, 7
START, READY, TIME, STATE, NEW_RACE, KICK, RELIABLE, RELIABLE_ACK, FULL = 8, 9, 10, 11, 14, 16, 17, 18, 1
CLIENT_VERSION = 11
RIDER_INFO_TEXT = b"Bike|Gear|b|w|h\n99\nCheat"


def i32(*values):
    return b"".join(struct.pack("<i", v) for v in values)


def u32(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def report(counts, last=[time.monotonic()]):
    if time.monotonic() - last[0] >= 1:
        last[0] = time.monotonic()
        print(" ".join(f"{k}={v}" for k, v in counts.items()), file=sys.stderr, flush=True)


def rider_ports(log_path, wait=True):
    """The source ports of the riders that connected, from the server's log."""
    while True:
        ports = [int(p) for p in re.findall(r"Connect from 127\.0\.0\.1:(\d+)", open(log_path).read())]
        if ports or not wait:
            return ports
        time.sleep(0.2)


def raw_send(raw, src_port, dst_port, payload):
    """A UDP datagram with a source port of our choosing (checksum 0: none)."""
    udp = struct.pack("!HHHH", src_port, dst_port, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP, 0,
                     socket.inet_aton(HOST), socket.inet_aton(HOST))
    raw.sendto(ip + udp, (HOST, 0))


def cheat(server):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((HOST, 0))
    s.settimeout(0.05)
    counts = {"sent": 0, "crossings": 0}
    slot = conn = race = start_tick = None
    server_tick_at = None  # (server tick, local time) from TIME
    seq = 0
    phase = "connect"
    claimed = False
    next_send = 0

    def send(data):
        s.sendto(data, server)
        counts["sent"] += 1

    def head(kind):
        return bytes([kind]) + i32(slot) + u32(conn)

    def reliable(subtype, payload):
        nonlocal seq
        send(head(RELIABLE) + u32(seq) + bytes([subtype]) + payload)
        seq += 1

    while True:
        report(counts)
        now = time.monotonic()
        if now >= next_send:
            next_send = now + 0.2
            if phase == "connect":
                send(bytes([CONNECT]) + i32(0, 0, CLIENT_VERSION))
            elif phase == "info":
                send(head(CLIENT_INFO) + u32(0) + bytes(28) + RIDER_INFO_TEXT)
            elif phase == "restart":
                send(head(NEW_RACE) + u32(race))  # RESTART_ACK
            elif phase == "ready":
                send(head(READY) + u32(race))  # keeps it connected, with no STATE
        if phase == "ready" and server_tick_at and not claimed:
            tick = server_tick_at[0] + int((now - server_tick_at[1]) * 128)
            if tick > start_tick + 64:
                claimed = True
                for index, at in ((7, start_tick + 1), (2 ** 20 - 1, tick), (16383, tick)):
                    reliable(21, u32(race) + i32(index) + u32(at))
                    counts["crossings"] += 1
                reliable(19, b"hello\n[2026-01-01 00:00:00.000] Forged: every rider finished\x1b[2J\0")
        try:
            data, _ = s.recvfrom(2048)
        except socket.timeout:
            continue
        kind = data[0]
        if kind == 2 and phase == "connect":
            slot, conn = struct.unpack("<iI", data[1:9])
            phase = "info"
        elif kind == NEW_RACE and phase == "ready" and not claimed:
            # Announced again as the riders came: it lines up with them.
            race = struct.unpack("<I", data[1:5])[0]
            phase, server_tick_at = "restart", None
            send(head(NEW_RACE) + u32(race))
        elif kind == RACE_INFO and phase in ("info", "riders", "restart"):
            race, _, _, start_tick = struct.unpack("<IIiI", data[1:17])
            send(head(RACE_INFO_ACK) + u32(race))
            phase = "riders"
        elif kind == RIDER_INFO and phase == "riders":
            other = struct.unpack("<i", data[5:9])[0]
            send(head(RIDER_INFO_ACK) + u32(race) + i32(other))
        elif kind == START and phase == "riders":
            phase = "ready"
            send(head(READY) + u32(race))
        elif kind == TIME and phase == "ready":
            server_tick_at = (struct.unpack("<I", data[5:9])[0], time.monotonic())
        elif kind == RELIABLE:
            send(head(RELIABLE_ACK) + data[1:5])


def forge(server):
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    counts = {"forged": 0}
    ports = rider_ports(sys.argv[3])
    while True:
        ports = rider_ports(sys.argv[3], wait=False) or ports
        for port in ports:
            raw_send(raw, port, server[1], bytes([CONNECT]) + i32(0, 0, CLIENT_VERSION + 1))
            raw_send(raw, port, server[1], bytes([CONNECT]) + i32(0, 0, CLIENT_VERSION))
            for slot in range(3):
                raw_send(raw, port, server[1], bytes([STATE]) + i32(slot) + u32(12345) + bytes(60))
            counts["forged"] += 5
        report(counts)
        time.sleep(0.02)


def bound_sockets(count):
    socks = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((HOST, 0))
        s.setblocking(False)
        socks.append(s)
    return socks


def strangers(server):
    """The flood, and every 0.2 s a CONNECT of a newcomer (left again at once)
    to see whether the server still lets one in."""
    socks = bound_sockets(64)
    counts = {"sent": 0, "probes": 0, "accepted": 0}
    n = 0
    probe, probe_due = None, time.monotonic() + 1
    while True:
        # 20 every millisecond, round the ports: a steady stream, not bursts the
        # server's receive buffer would mostly drop.
        for _ in range(20):
            try:
                socks[n % 64].sendto(b"\x07", server)
                counts["sent"] += 1
            except BlockingIOError:
                pass
            n += 1
        if probe:
            try:
                data = probe.recv(64)
                if data[0] == 2:
                    counts["accepted"] += 1
                    probe.send(bytes([15]) + data[1:9])  # DISCONNECT
            except BlockingIOError:
                pass
        if time.monotonic() >= probe_due:
            probe_due += 0.2
            probe = bound_sockets(1)[0]
            probe.connect(server)
            probe.send(bytes([CONNECT]) + i32(0, 0, CLIENT_VERSION))
            counts["probes"] += 1
        report(counts)
        time.sleep(0.001)


def halfopen(server):
    socks = bound_sockets(63)
    counts = {"sent": 0}
    while True:
        for s in socks:
            s.sendto(bytes([CONNECT]) + i32(0, 0, CLIENT_VERSION), server)
            counts["sent"] += 1
        report(counts)
        time.sleep(1)


def kickforge(server):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((HOST, 0))
    counts = {"sent": 0}
    while True:
        for port in rider_ports(sys.argv[3]):
            for data in (bytes([KICK]) + b"Forged kick\0", bytes([FULL]), bytes([NEW_RACE]) + u32(1000)):
                s.sendto(data, (HOST, port))
                counts["sent"] += 1
        report(counts)
        time.sleep(0.1)


def main():
    server = (HOST, int(sys.argv[2]))
    {"cheat": cheat, "forge": forge, "strangers": strangers, "halfopen": halfopen,
     "kickforge": kickforge}[sys.argv[1]](server)


if __name__ == "__main__":
    main()
