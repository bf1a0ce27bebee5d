#!/usr/bin/env python3
"""Writes a container of valid MIDI files for the check benchmark.

Usage: make_midi.py CONTAINER [MEBIBYTES, default 256] [--collection]

By default each file is about 4 MiB, format 1 with a tempo track and 15 note tracks; the
note tracks are long runs of channel messages with running status, controllers, pitch
bends, and tempo changes along the way, so that the checker parses events, not bulk data.

With --collection the files are shaped like a real hymn collection: thousands of files of
8 to 200 KiB, about 4 bytes per event, note on and off pairs with and without running
status, controllers, program changes, pitch bends, and text, lyric and tempo events.

Usage: make_midi.py CONTAINER --shape NAME [--crlf-to-lf]
       make_midi.py CONTAINER --well-formed BYTES [--crlf-to-lf]

A container of one entry, a crafted worst case for the checker, the list and the server:
  tempo-tracks  format 1, 65,535 tempo changes in the first track, then 200,000 tracks that
                hold only End of Track (about 2.8 MB; the header can count only 65,535)
  empty-tracks  16 MiB of tracks that hold only End of Track
  bare-tracks   16 MiB of tracks of length 0, without even End of Track
  lyrics        4 million empty lyric events in one track (about 16 MB)
  long-sysex    one sysex event of 10 MiB CR LF pairs, for --crlf-to-lf to make LF bytes
or, with --well-formed, one file shaped as the default ones, of about BYTES bytes: the
yardstick for a crafted file of that size. --crlf-to-lf then makes every CR LF of the whole
container LF, heads included, as a careless text-mode transfer does.

With --hymns COUNT [SECONDS] it writes COUNT playable hymns instead, for the render
benchmark: four voices in four tracks, a chord on every beat at 100 a minute, about SECONDS
long each (default 45).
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


def collection_bar(channel, step):
    pitch = 48 + step % 24
    on = bytes([0x90 | channel, pitch, 64 + step % 32])
    # Note on and off pairs, the offs as note on with velocity 0 in running status.
    notes = b"\x00" + on + b"\x30" + bytes([pitch, 0]) \
        + b"\x00" + bytes([pitch + 4, 70]) + b"\x30" + bytes([pitch + 4, 0]) \
        + b"\x00" + bytes([0x80 | channel, pitch + 7, 0x40])
    if step % 8 == 0:
        notes += b"\x00" + bytes([0xB0 | channel, 7, 90]) + b"\x00" + bytes([0xC0 | channel, 19])
        notes += b"\x10" + bytes([0xE0 | channel, 0, 64 + step % 8])
        notes += b"\x00\xff\x05\x02la"  # a lyric
    if step % 64 == 0:
        notes += tempo(0, 450000 + step)
    return notes


def collection_file(index, size):
    head = chunk(b"MThd", (1).to_bytes(2, "big") + (4).to_bytes(2, "big") + (96).to_bytes(2, "big"))
    title = b"Hymn %d" % index
    tracks = [chunk(b"MTrk", b"\x00\xff\x03" + variable_length(len(title)) + title
                    + b"\x00\xff\x01\x09Copyright" + tempo(0, 500000) + END)]
    for channel in range(3):
        bars = []
        length = 0
        step = index
        while length < size // 3:
            bar = collection_bar(channel, step)
            bars.append(bar)
            length += len(bar)
            step += 1
        tracks.append(chunk(b"MTrk", b"".join(bars) + END))
    return head + b"".join(tracks)


def midi_head(form, tracks):
    return chunk(b"MThd", form.to_bytes(2, "big") + tracks.to_bytes(2, "big") + (480).to_bytes(2, "big"))


EMPTY_TRACK = chunk(b"MTrk", END)
SIXTEEN_MIB = 16 * 1024 * 1024


def tempo_tracks():
    tempos = b"".join(tempo(0, 400000 + 1000 * (i % 200)) for i in range(65535))
    return midi_head(1, 65535) + chunk(b"MTrk", tempos + END) + EMPTY_TRACK * 200000


def empty_tracks():
    return midi_head(1, 65535) + EMPTY_TRACK * ((SIXTEEN_MIB - 14) // len(EMPTY_TRACK))


def bare_tracks():
    bare = b"MTrk\0\0\0\0"
    return midi_head(1, 65535) + bare * ((SIXTEEN_MIB - 14) // len(bare))


def lyrics():
    return midi_head(0, 1) + chunk(b"MTrk", b"\x00\xff\x05\x00" * 4000000 + END)


def long_sysex():
    data = b"\r\n" * (10 * 1024 * 1024) + b"\xf7"
    return midi_head(0, 1) + chunk(b"MTrk", b"\x00\xf0" + variable_length(len(data)) + data + END)


SHAPES = {"tempo-tracks": tempo_tracks, "empty-tracks": empty_tracks, "bare-tracks": bare_tracks,
          "lyrics": lyrics, "long-sysex": long_sysex}


def well_formed(size):
    # A note track's bars are all alike: as many of them as bring the file to about `size`.
    base = len(midi_file(0, 0))
    per_repeat = (len(midi_file(0, 1)) - base) // 15
    return midi_file(0, max(1, (size - base) // (15 * per_repeat)))


def option_value(name):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else None


def write_one_entry(path, payload):
    container = b"Hymn 1\r\n%d\r\n" % len(payload) + payload
    if "--crlf-to-lf" in sys.argv:
        container = container.replace(b"\r\n", b"\n")
    with open(path, "wb") as out:
        out.write(container)


def voice_track(name, channel, program, low, index, beats):
    events = b"\x00\xff\x03" + variable_length(len(name)) + name
    events += bytes([0x00, 0xC0 | channel, program])
    for beat in range(beats):
        pitch = low + (beat * 5 + index * 3 + channel * 7) % 12
        events += variable_length(24 if beat else 0) + bytes([0x90 | channel, pitch, 70 + beat % 20])
        events += variable_length(456) + bytes([0x80 | channel, pitch, 0])
    return chunk(b"MTrk", events + END)


def hymn_file(index, seconds):
    beats = seconds * 100 // 60
    head = chunk(b"MThd", (1).to_bytes(2, "big") + (5).to_bytes(2, "big") + (480).to_bytes(2, "big"))
    title = b"Hymn %d" % index
    tracks = [chunk(b"MTrk", b"\x00\xff\x03" + variable_length(len(title)) + title
                    + tempo(0, 600000) + b"\x00\xff\x58\x04\x04\x02\x18\x08" + END)]
    for channel, (name, program, low) in enumerate(
            [(b"Soprano", 19, 64), (b"Alto", 19, 57), (b"Tenor", 19, 50), (b"Bass", 19, 40)]):
        tracks.append(voice_track(name, channel, program, low, index, beats))
    return head + b"".join(tracks)


def main():
    path = sys.argv[1]
    if "--hymns" in sys.argv:
        numbers = [int(a) for a in sys.argv[2:] if not a.startswith("--")]
        count, seconds = numbers[0], numbers[1] if len(numbers) > 1 else 45
        with open(path, "wb") as out:
            for index in range(1, count + 1):
                payload = hymn_file(index, seconds)
                out.write(b"Hymn %d\r\n%d\r\n" % (index, len(payload)) + payload)
        return
    shape = option_value("--shape")
    size = option_value("--well-formed")
    if shape is not None or size is not None:
        write_one_entry(path, SHAPES[shape]() if shape is not None else well_formed(int(size)))
        return
    collection = "--collection" in sys.argv
    numbers = [a for a in sys.argv[2:] if not a.startswith("--")]
    total = int(numbers[0]) if numbers else 256
    if collection:
        with open(path, "wb") as out:
            written = 0
            index = 0
            while written < total * 1024 * 1024:
                index += 1
                fraction = (index * 7919) % 1000 / 1000
                size = 8 * 1024 + int(192 * 1024 * fraction ** 3)  # mostly small ones
                payload = collection_file(index, size)
                out.write(b"Hymn %d\r\n%d\r\n" % (index, len(payload)) + payload)
                written += len(payload)
        return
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
