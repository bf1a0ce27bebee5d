#!/usr/bin/env python3
"""Writes a container of valid MIDI files for the check benchmark.

Usage: make_midi.py CONTAINER [MEBIBYTES, default 256]

Each file is format 1 with a tempo track and 15 note tracks; the note tracks are long runs
of channel messages with running status, controllers, pitch bends, and tempo changes
along the way, so that the checker parses events, not bulk data.
"""
import sys


def chunk(kind, body):
    return kind + len(body).to_bytes(4, "big") + body


def variable_length(value):
    out = bytearray([value & 0x7F])
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def tempo(delta, microseconds):
    return variable_length(delta) + b"\xff\x51\x03" + microseconds.to_bytes(3, "big")


END = b"\x00\xff\x2f\x00"


def note_track(channel, repeats):
    # A bar of music: notes with running status, a controller, a pitch bend.
    bar = bytes([0x00, 0x90 | channel, 60, 80]) + b"\x60\x40\x50" + b"\x60\x3c\x00" \
        + b"\x00\x40\x00" + bytes([0x00, 0xB0 | channel, 7, 100]) \
        + bytes([0x10, 0xE0 | channel, 0, 64]) + variable_length(200) + bytes([0x80 | channel, 62, 0])
    return chunk(b"MTrk", b"\x00\xff\x03\x05Voice" + bar * repeats + END)


def midi_file(index, repeats):
    tempos = b"".join(tempo(3840, 400000 + 1000 * (i % 200)) for i in range(200))
    head = chunk(b"MThd", (1).to_bytes(2, "big") + (16).to_bytes(2, "big") + (480).to_bytes(2, "big"))
    title = b"Hymn %d" % index
    tempo_track = chunk(b"MTrk", b"\x00\xff\x03" + variable_length(len(title)) + title + tempos + END)
    return head + tempo_track + b"".join(note_track(c, repeats) for c in range(15))


def main():
    path = sys.argv[1]
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    payload = midi_file(0, 11000)  # about 4 MiB
    with open(path, "wb") as out:
        written = 0
        index = 0
        while written < total * 1024 * 1024:
            index += 1
            out.write(b"Hymn %d\r\n%d\r\n" % (index, len(payload)) + payload)
            written += len(payload)


if __name__ == "__main__":
    main()
