#!/usr/bin/env python3
"""Writes the fuzz seed corpus: a handful of small well-formed and damaged containers."""
import pathlib


def entry(name, payload, length=None):
    length = str(len(payload)).encode() if length is None else length
    return name + b"\r\n" + length + b"\r\n" + payload


MIDI = b"MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk\x00\x00\x00\x0c" \
       b"\x00\x90\x43\x50\x83\x60\x80\x43\x00\x00\xff\x2f\x00"

SEEDS = {
    "two_entries": entry(b"Psalm 23", MIDI) + entry(b"Psalm 100", MIDI * 3),
    "cut_short_payload": entry(b"Amen", MIDI, length=b"400"),
    "cut_short_name": entry(b"Amen", MIDI) + b"Doxol",
    "zero_and_negative": entry(b"empty", b"") + entry(b"neg", b"", length=b"-7") + entry(b"x", MIDI),
    "stale_length": entry(b"A", MIDI) + b"B\r\nzz" + MIDI,
    "unsafe_names": entry(b"../up", MIDI) + entry(b"C:drive", MIDI) + entry(b"a\\..\\b", MIDI)
                    + entry(b"/abs", MIDI) + entry(b"ok", MIDI),
    "odd_names": entry(b"", MIDI) + entry(b"a\x00b", MIDI) + entry(b"CON", MIDI) + entry(b"sub/x", MIDI),
    "huge_length": entry(b"big", MIDI, length=b"99999999999999") + entry(b"after", MIDI),
    "whitespace_gap": b"name\r\n\t \x0b\x0c\r+12ab" + MIDI[:12] + entry(b"next", MIDI),
}

if __name__ == "__main__":
    folder = pathlib.Path(__file__).resolve().parent / "corpus"
    folder.mkdir(exist_ok=True)
    for name, data in SEEDS.items():
        (folder / name).write_bytes(data)
