#!/usr/bin/env python3
"""Loads for the serve rows of bench/run, against any HTTP server on 127.0.0.1.

Usage:
  serve_load.py heavy CONTAINER NOTES      a container of one MIDI file of NOTES notes
  serve_load.py clients PORT PATH N [close]
      N clients at once, each with one request for PATH on a connection of its own, kept
      alive or, with close, closed by Connection: close; prints the seconds until the last
      has its whole response
  serve_load.py latency PORT PATH SLOW REQUESTS
      REQUESTS requests for PATH one after another, beside SLOW connections that each send
      a byte of a request head every 0.2 s; prints the 95th percentile latency in ms
"""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_midi import variable_length  # noqa: E402 (beside this file)


def heavy(container, notes):
    # One track of NOTES notes, each a tick long, with running status: 8 bytes a note.
    events = b"\x90\x3c\x40\x01\x3c\x00" + b"\x00\x3c\x40\x01\x3c\x00" * (notes - 1)
    track = b"\x00" + events + b"\x00\xff\x2f\x00"
    midi = b"MThd\0\0\0\6\0\0\0\1\0\x60" + b"MTrk" + len(track).to_bytes(4, "big") + track
    with open(container, "wb") as out:
        out.write(b"Heavy\r\n" + str(len(midi)).encode() + b"\r\n" + midi)


def request(port, path, close):
    head = "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n" % (
        path, port, "Connection: close\r\n" if close else "")
    return head.encode()


def whole_response(sock):
    """Reads one response that has a Content-Length; False when the connection ends first."""
    data = b""
    while b"\r\n\r\n" not in data:
        got = sock.recv(65536)
        if not got:
            return False
        data += got
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        got = sock.recv(65536)
        if not got:
            return False
        body += got
    return True


def clients(port, path, count, close):
    failures = []
    gate = threading.Barrier(count + 1)

    def one():
        sock = socket.create_connection(("127.0.0.1", port))
        gate.wait()
        sock.sendall(request(port, path, close))
        if not whole_response(sock):
            failures.append(1)
        sock.close()

    threads = [threading.Thread(target=one) for _ in range(count)]
    for thread in threads:
        thread.start()
    gate.wait()
    start = time.monotonic()
    for thread in threads:
        thread.join()
    if failures:
        sys.exit("serve_load: %d of %d clients got no whole response" % (len(failures), count))
    print("%.4f" % (time.monotonic() - start))


def latency(port, path, slow, requests):
    stop = threading.Event()
    head = request(port, path, False)
    drips = [socket.create_connection(("127.0.0.1", port)) for _ in range(slow)]

    def drip():
        sent = 0
        while not stop.wait(0.2):
            for sock in drips:
                try:
                    sock.send(head[sent % len(head):sent % len(head) + 1])
                except OSError:
                    pass
            sent += 1

    dripper = threading.Thread(target=drip)
    dripper.start()
    times = []
    for _ in range(requests):
        start = time.monotonic()
        sock = socket.create_connection(("127.0.0.1", port))
        sock.sendall(request(port, path, True))
        whole_response(sock)
        sock.close()
        times.append(time.monotonic() - start)
    stop.set()
    dripper.join()
    for sock in drips:
        sock.close()
    times.sort()
    print("%.2f" % (times[int(len(times) * 0.95) - 1] * 1000))


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "heavy":
        heavy(sys.argv[2], int(sys.argv[3]))
    elif what == "clients":
        clients(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5:] == ["close"])
    elif what == "latency":
        latency(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        sys.exit(__doc__)
