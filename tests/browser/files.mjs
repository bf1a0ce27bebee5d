// The files the browser tests need, made here: MIDI files, a container of them, and a tiny
// SoundFont whose one instrument is a looped sine wave, so that a played note has one clear
// frequency to measure.

function u16be(value) {
  return [(value >> 8) & 0xff, value & 0xff];
}

function u32be(value) {
  return [(value >>> 24) & 0xff, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
}

function variableLength(value) {
  const bytes = [value & 0x7f];
  for (let rest = value >> 7; rest > 0; rest >>= 7) {
    bytes.unshift((rest & 0x7f) | 0x80);
  }
  return bytes;
}

function metaText(type, text) {
  const bytes = [...Buffer.from(text, "utf8")];
  return [0xff, type, ...variableLength(bytes.length), ...bytes];
}

// A format 0 MIDI file at 120 beats a minute, 480 ticks a beat. notes: { start, length, pitch,
// channel } in ticks; lyrics: { at, text } in ticks; title: the track name; meter: a time
// signature { beats, unit } at the start, unit a power of two.
export function midiFile({ notes = [], lyrics = [], title = null, program = 0, meter = null }) {
  const events = [];
  if (title !== null) {
    events.push({ at: 0, order: 0, bytes: metaText(0x03, title) });
  }
  if (meter !== null) {
    const power = Math.log2(meter.unit);
    events.push({ at: 0, order: 0, bytes: [0xff, 0x58, 0x04, meter.beats, power, 24, 8] });
  }
  events.push({ at: 0, order: 0, bytes: [0xff, 0x51, 0x03, 0x07, 0xa1, 0x20] });
  events.push({ at: 0, order: 0, bytes: [0xc0, program] });
  for (const lyric of lyrics) {
    // A lyric event, or the text event (type 1) that soft karaoke writes its words in.
    events.push({ at: lyric.at, order: 1, bytes: metaText(lyric.type ?? 0x05, lyric.text) });
  }
  for (const { start, length, pitch, channel = 0 } of notes) {
    events.push({ at: start, order: 2, bytes: [0x90 | channel, pitch, 100] });
    events.push({ at: start + length, order: 1, bytes: [0x80 | channel, pitch, 0] });
  }
  events.sort((a, b) => a.at - b.at || a.order - b.order);
  const track = [];
  let now = 0;
  for (const { at, bytes } of events) {
    track.push(...variableLength(at - now), ...bytes);
    now = at;
  }
  track.push(0, 0xff, 0x2f, 0);
  return Buffer.from([
    ...Buffer.from("MThd"), ...u32be(6), ...u16be(0), ...u16be(1), ...u16be(480),
    ...Buffer.from("MTrk"), ...u32be(track.length), ...track,
  ]);
}

// Repeated notes of one pitch, a beat each (half a second at 120 a minute), so that a change
// of key or tempo is heard at the next note.
export function repeatedNotes(pitch, beats, channel = 0) {
  return Array.from({ length: beats }, (_, beat) => ({
    start: beat * 480,
    length: 440,
    pitch,
    channel,
  }));
}

// A container of entries { name, payload } as hymnes-extract reads it.
export function container(entries) {
  return Buffer.concat(
    entries.flatMap(({ name, payload }) => [
      Buffer.from(`${name}\r\n${payload.length}\r\n`, "utf8"),
      payload,
    ]),
  );
}

function chunk(id, body) {
  const size = Buffer.alloc(4);
  size.writeUInt32LE(body.length);
  return Buffer.concat([Buffer.from(id, "latin1"), size, body, Buffer.alloc(body.length % 2)]);
}

function list(type, chunks) {
  return chunk("LIST", Buffer.concat([Buffer.from(type, "latin1"), ...chunks]));
}

function records(size, fill) {
  return (...rows) => Buffer.concat(rows.map((row) => fill(Buffer.alloc(size), ...row)));
}

function named(buffer, name) {
  buffer.write(name, 0, 20, "latin1");
  return buffer;
}

const presets = records(38, (b, name, bag) => (named(b, name).writeUInt16LE(bag, 24), b));
const bags = records(4, (b, generator) => (b.writeUInt16LE(generator, 0), b));
const modulators = records(10, (b) => b);
const generators = records(
  4,
  (b, operator, amount) => (b.writeUInt16LE(operator, 0), b.writeInt16LE(amount, 2), b),
);
const instruments = records(22, (b, name, bag) => (named(b, name).writeUInt16LE(bag, 20), b));

const INSTRUMENT = 41;
const SAMPLE_ID = 53;
const SAMPLE_MODES = 54;
const LOOP_CONTINUOUSLY = 1;

// One sine sample of A4 (440 Hz, key 69) at 44100 Hz, looped over a whole number of periods;
// preset 0 of bank 0 plays it on every key, the keys above and below resampled from it.
export function sineSoundFont() {
  const rate = 44100;
  const loop = 4410; // 44 periods of 440 Hz exactly
  const frames = 2 * loop + 32;
  const samples = Buffer.alloc((frames + 46) * 2);
  for (let i = 0; i < frames; i++) {
    samples.writeInt16LE(Math.round(16000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  }
  const header = Buffer.alloc(46 * 2);
  header.write("Sine", 0, 20, "latin1");
  [0, frames, loop, 2 * loop, rate].forEach((value, i) => header.writeUInt32LE(value, 20 + i * 4));
  header.writeUInt8(69, 40);
  header.writeUInt16LE(1, 44);
  header.write("EOS", 46, 20, "latin1");
  const version = Buffer.alloc(4);
  version.writeUInt16LE(2, 0);
  version.writeUInt16LE(1, 2);
  return chunk("RIFF", Buffer.concat([
    Buffer.from("sfbk"),
    list("INFO", [
      chunk("ifil", version),
      chunk("isng", Buffer.from("EMU8000\0")),
      chunk("INAM", Buffer.from("Sine\0\0")),
    ]),
    list("sdta", [chunk("smpl", samples)]),
    list("pdta", [
      chunk("phdr", presets(["Sine", 0], ["EOP", 1])),
      chunk("pbag", bags([0], [1])),
      chunk("pmod", modulators([])),
      chunk("pgen", generators([INSTRUMENT, 0], [0, 0])),
      chunk("inst", instruments(["Sine", 0], ["EOI", 1])),
      chunk("ibag", bags([0], [2])),
      chunk("imod", modulators([])),
      chunk("igen", generators([SAMPLE_MODES, LOOP_CONTINUOUSLY], [SAMPLE_ID, 0], [0, 0])),
      chunk("shdr", header),
    ]),
  ]));
}
