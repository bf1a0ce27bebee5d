#!/usr/bin/env python3
"""Writes examples/carte.hymnes: three small Standard MIDI Files made here, packed as entries.

Run it from anywhere; it needs only Python 3's standard library:
    python3 examples/make_sample.py
"""
import pathlib
import struct

TICKS_PER_QUARTER = 480
CHURCH_ORGAN = 19  # General MIDI program 20, counted from 0


def variable_length(value):
    """MIDI's variable-length quantity: 7 bits a byte, high bit set on all but the last."""
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(groups)


def midi_file(chords, tempo_bpm):
    """A format-0 file that plays each (beats, [notes]) chord in turn on a church organ."""
    events = bytearray()
    events += variable_length(0) + b"\xff\x51\x03" + (60_000_000 // tempo_bpm).to_bytes(3, "big")
    events += variable_length(0) + bytes([0xC0, CHURCH_ORGAN])
    for beats, notes in chords:
        for note in notes:
            events += variable_length(0) + bytes([0x90, note, 80])
        for i, note in enumerate(notes):
            delta = int(beats * TICKS_PER_QUARTER) if i == 0 else 0
            events += variable_length(delta) + bytes([0x80, note, 0])
    events += variable_length(0) + b"\xff\x2f\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_QUARTER)
    return header + b"MTrk" + struct.pack(">I", len(events)) + bytes(events)


def melody(beats_and_notes):
    return [(beats, [note]) for beats, note in beats_and_notes]


G4, FS4, E4, D4, A4, B4, C5 = 67, 66, 64, 62, 69, 71, 72

HYMNS = {
    "Old Hundredth": midi_file(
        melody([(2, G4), (1, G4), (1, FS4), (1, E4), (1, D4), (1, G4), (1, A4), (2, B4),
                (2, B4), (1, B4), (1, B4), (1, A4), (1, G4), (1, C5), (1, B4), (2, A4)]),
        tempo_bpm=96),
    "Amen": midi_file([(2, [60, 65, 69]), (4, [60, 64, 67])], tempo_bpm=60),
    "G major scale": midi_file(
        melody([(1, n) for n in (55, 57, 59, 60, 62, 64, 66, 67)]), tempo_bpm=120),
}


def container(entries):
    """Entries back to back: name, CR LF, decimal length, CR LF, then the file's bytes."""
    out = bytearray()
    for name, data in entries.items():
        out += name.encode("ascii") + b"\r\n" + str(len(data)).encode("ascii") + b"\r\n" + data
    return bytes(out)


if __name__ == "__main__":
    target = pathlib.Path(__file__).resolve().parent / "carte.hymnes"
    target.write_bytes(container(HYMNS))
    print(f"wrote {target} ({len(HYMNS)} entries)")
