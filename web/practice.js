// The practice aids' timing: the bar a count-in clicks and a rest between passes lasts, and
// the clicks themselves, made by the page's audio graph rather than by the synthesizer so that
// muting channel 10 or soloing a voice never silences them.

const DEFAULT_BEATS = 4;
const DEFAULT_UNIT = 4;
const DEFAULT_BPM = 120; // a MIDI file's tempo until it sets one
const MOST_BEATS = 32; // a crafted signature of 255 beats still counts in within reason

export const FIRST_BEAT_HZ = 1568; // G6 and C6: far above any voice, and told apart
export const OTHER_BEAT_HZ = 1047;
const CLICK_SECONDS = 0.04;

// The first time signature's beats and the length of one beat at the first tempo, in seconds
// at 100 %: six eighths in 6/8, at the quarter notes a minute that MIDI tempos count.
export function meterOf(entry) {
  const text = Array.isArray(entry?.time_signatures) ? entry.time_signatures[0]?.text : null;
  const [beats, unit] = /^(\d+)\/(\d+)$/.exec(String(text ?? ""))?.slice(1).map(Number) ?? [];
  const bpm = Number(Array.isArray(entry?.tempos) ? entry.tempos[0]?.bpm : NaN);
  const quarter = 60 / (bpm > 0 ? bpm : DEFAULT_BPM);
  const known = beats > 0 && unit > 0;
  return {
    beats: known ? Math.min(beats, MOST_BEATS) : DEFAULT_BEATS,
    beatSeconds: (quarter * 4) / (known ? unit : DEFAULT_UNIT),
  };
}

// One bar in the time the listener hears at `rate` (1 at 100 %).
export function barSeconds(meter, rate) {
  return (meter.beats * meter.beatSeconds) / rate;
}

function click(context, destination, at, frequency) {
  const tone = new OscillatorNode(context, { frequency });
  const envelope = new GainNode(context, { gain: 0 });
  envelope.gain.setValueAtTime(0.5, at);
  envelope.gain.exponentialRampToValueAtTime(0.001, at + CLICK_SECONDS);
  tone.connect(envelope);
  envelope.connect(destination);
  tone.start(at);
  tone.stop(at + CLICK_SECONDS);
  return tone;
}

// Schedules one bar of clicks from `at` on the context's clock; gives back the oscillators,
// which stop() silences should the count-in be cut short.
export function scheduleCountIn(context, destination, at, meter, rate) {
  const beat = meter.beatSeconds / rate;
  return Array.from({ length: meter.beats }, (_, n) =>
    click(context, destination, at + n * beat, n === 0 ? FIRST_BEAT_HZ : OTHER_BEAT_HZ),
  );
}

export function silence(clicks) {
  for (const tone of clicks) {
    try {
      tone.stop();
    } catch {
      // never started or already stopped
    }
  }
}
