#!/usr/bin/env python3
"""Writes the fuzz seed corpus: a handful of small well-formed and damaged containers."""
import pathlib


def entry(name, payload, length=None):
    length = str(len(payload)).encode() if length is None else length
    return name + b"\r\n" + length + b"\r\n" + payload


MIDI = b"MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk\x00\x00\x00\x0c" \
       b"\x00\x90\x43\x50\x83\x60\x80\x43\x00\x00\xff\x2f\x00"

def chunk(kind, body):
    return kind + len(body).to_bytes(4, "big") + body


def midi(fmt, division, *tracks):
    return chunk(b"MThd", fmt.to_bytes(2, "big") + len(tracks).to_bytes(2, "big")
                 + division.to_bytes(2, "big")) + b"".join(chunk(b"MTrk", t) for t in tracks)


END = b"\x00\xff\x2f\x00"
NAMED = b"\x00\xff\x03\x04Amen"
TEMPO = b"\x00\xff\x51\x03\x07\xa1\x20"
NOTES = b"\x00\x90\x3c\x40\x60\x3e\x40\x60\x3c\x00\x00\x3e\x00"  # running status
SYSEX = b"\x00\xf0\x05\x7e\x7f\x09\x01\xf7\x00\xf7\x01\xf8"
FORMAT_1 = midi(1, 480, NAMED + TEMPO + END, NOTES + b"\x81\x00\xff\x51\x03\x03\xd0\x90" + NOTES + END)
FORMAT_2 = midi(2, 96, TEMPO + NOTES + END, SYSEX + NOTES + END)
SMPTE = midi(0, 0xE728, NAMED + NOTES + SYSEX + END)
BROKEN = midi(1, 96, NOTES, b"\x00\x3c\x40" + END) + b"\r\n"


def rmid(smf):
    data = b"data" + len(smf).to_bytes(4, "little") + smf + (b"\x00" if len(smf) % 2 else b"")
    body = b"RMID" + data
    return b"RIFF" + len(body).to_bytes(4, "little") + body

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
    "midi_shapes": entry(b"format 1", FORMAT_1) + entry(b"format 2", FORMAT_2)
                   + entry(b"smpte", SMPTE) + entry(b"broken", BROKEN),
    # Bare MIDI files, for fuzz_midi: a container of none.
    "midi_file": FORMAT_1,
    "midi_file_in_riff": rmid(FORMAT_2 + SMPTE[:20]),
    "midi_cut_inside_a_track": entry(b"cut", FORMAT_1[:40]) + entry(b"after", FORMAT_2),
    "roundtrip_records": bytes([5, 40, 0]) + b"\x01\x02\x03\x04\x05" + FORMAT_2[:40]
                         + bytes([3, 12, 0]) + b"\x07\x08\x09" + SYSEX
                         + bytes([5, 0, 0]) + b"\x01\x02\x03\x04\x05",
}

if __name__ == "__main__":
    folder = pathlib.Path(__file__).resolve().parent / "corpus"
    folder.mkdir(exist_ok=True)
    for name, data in SEEDS.items():
        (folder / name).write_bytes(data)
