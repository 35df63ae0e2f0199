#!/usr/bin/env python3
"""A UDP relay that treats datagrams badly, standing between clients and a server.

Usage: lossy_relay.py LISTEN_PORT SERVER_PORT [SEED]

Every datagram, either way, is dropped with probability 0.10, sent twice with
probability 0.05, and held back 20 to 60 ms with probability 0.10 (so later
datagrams overtake it). Each client address gets its own upstream socket, so the
server sees one address per client. Counts go to stderr once a second.
"""
import heapq
import random
import select
import socket
import sys
import time

DROP, DUPLICATE, DELAY = 0.10, 0.05, 0.10


def main():
    listen_port, server_port = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    server = ("127.0.0.1", server_port)
    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    front.bind(("127.0.0.1", listen_port))
    upstream = {}   # client address -> socket towards the server
    client_of = {}  # upstream socket -> client address
    delayed = []    # (due time, order, socket, bytes, address)
    order = 0
    counts = {"in": 0, "dropped": 0, "duplicated": 0, "delayed": 0}
    last_report = time.monotonic()

    def forward(sock, data, address):
        nonlocal order
        counts["in"] += 1
        roll = rng.random()
        if roll < DROP:
            counts["dropped"] += 1
            return
        copies = 2 if roll < DROP + DUPLICATE else 1
        counts["duplicated"] += copies - 1
        for _ in range(copies):
            if rng.random() < DELAY:
                counts["delayed"] += 1
                order += 1
                heapq.heappush(delayed, (time.monotonic() + rng.uniform(0.02, 0.06), order, sock, data, address))
            else:
                sock.sendto(data, address)

    while True:
        timeout = 0.01
        if delayed:
            timeout = max(0.0, min(timeout, delayed[0][0] - time.monotonic()))
        readable, _, _ = select.select([front] + list(client_of), [], [], timeout)
        for sock in readable:
            data, address = sock.recvfrom(2048)
            if sock is front:
                if address not in upstream:
                    up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    up.bind(("127.0.0.1", 0))
                    upstream[address] = up
                    client_of[up] = address
                forward(upstream[address], data, server)
            else:
                forward(front, data, client_of[sock])
        now = time.monotonic()
        while delayed and delayed[0][0] <= now:
            _, _, sock, data, address = heapq.heappop(delayed)
            sock.sendto(data, address)
        if now - last_report >= 1:
            last_report = now
            print(" ".join(f"{k}={v}" for k, v in counts.items()), file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
