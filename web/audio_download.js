// "Download as audio": what the listener hears, as a WAV file, rendered in the browser by the
// synthesizer that plays it, offline: tempo, transposition, each part's volume, mute and solo
// through the live synthesizer's snapshot, then the count-in and the passes with a bar of rest
// between them laid out in a second, quick rendering. The Content-Security-Policy forbids the
// blob: worklet of spessasynth_lib's own renderAudio, hence startOfflineRender.
import { fetchMidi } from "./api.js";
import { barSeconds, scheduleCountIn } from "./practice.js";

const CORE = "./player/spessasynth_core.js";
const SAMPLE_RATE = 44100;
const TAIL_SECONDS = 2; // the release and the reverb after the last note
const SILENT = 1e-4; // -80 dBFS: where the tail is cut
const PROGRESS_STEPS = 20;

// Renders `seconds` of `context`, reporting the share done to `progress` as it goes.
async function renderWithProgress(context, progress) {
  const seconds = context.length / context.sampleRate;
  for (let step = 1; step < PROGRESS_STEPS; step++) {
    const at = (seconds * step) / PROGRESS_STEPS;
    context.suspend(at).then(() => {
      progress(step / PROGRESS_STEPS);
      context.resume();
    });
  }
  return context.startRendering();
}

// One pass of the piece at `rate`, with the snapshot's channel settings.
async function renderPass(library, midi, soundfont, snapshot, rate, progress) {
  const seconds = midi.duration / rate + TAIL_SECONDS;
  const context = new OfflineAudioContext({
    numberOfChannels: 2,
    length: Math.ceil(seconds * SAMPLE_RATE),
    sampleRate: SAMPLE_RATE,
  });
  await context.audioWorklet.addModule(library.processor);
  const synth = new library.WorkletSynthesizer(context);
  synth.connect(context.destination);
  await synth.startOfflineRender({
    midiSequence: midi,
    snapshot,
    loopCount: 0,
    soundBankList: [{ bankOffset: 0, soundBankBuffer: soundfont }],
    sequencerOptions: { skipToFirstNoteOn: false, initialPlaybackRate: rate },
  });
  return renderWithProgress(context, progress);
}

// The samples after which nothing is heard any more, from `from` on.
function audibleLength(buffer, from) {
  let last = Math.min(from, buffer.length);
  for (let channel = 0; channel < buffer.numberOfChannels; channel++) {
    const samples = buffer.getChannelData(channel);
    for (let i = samples.length - 1; i > last; i--) {
      if (Math.abs(samples[i]) > SILENT) {
        last = i;
        break;
      }
    }
  }
  return last + 1;
}

// The count-in, if any, then `passes` passes of `pass`, a bar of rest between each two; a
// pass's tail sounds on into the rest.
async function layOut(pass, pieceSeconds, { passes, countIn, meter, rate }) {
  const bar = barSeconds(meter, rate);
  const first = countIn ? bar : 0;
  const stride = pieceSeconds + bar;
  const seconds = first + (passes - 1) * stride + pass.duration;
  const context = new OfflineAudioContext({
    numberOfChannels: 2,
    length: Math.ceil(seconds * SAMPLE_RATE),
    sampleRate: SAMPLE_RATE,
  });
  if (countIn) {
    scheduleCountIn(context, context.destination, 0, meter, rate);
  }
  for (let n = 0; n < passes; n++) {
    const source = new AudioBufferSourceNode(context, { buffer: pass });
    source.connect(context.destination);
    source.start(first + n * stride);
  }
  const rendered = await context.startRendering();
  const pieceEnd = Math.floor((first + (passes - 1) * stride + pieceSeconds) * SAMPLE_RATE);
  return { rendered, length: audibleLength(rendered, pieceEnd) };
}

// The first `length` samples of `buffer`, without a copy: all that audioBufferToWav reads of
// an AudioBuffer. Eight passes of a long hymn are hundreds of megabytes.
function trimmed(buffer, length) {
  return {
    numberOfChannels: buffer.numberOfChannels,
    sampleRate: buffer.sampleRate,
    length,
    getChannelData: (channel) => buffer.getChannelData(channel).subarray(0, length),
  };
}

function save(blob, fileName) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

export class AudioDownload {
  constructor(player, button, progress) {
    this.player = player;
    this.button = button;
    this.progress = progress;
    this.status = document.getElementById("audio-status");
    this.busy = false;
    button.addEventListener("click", () => this.render());
  }

  show(visible) {
    this.button.parentElement.hidden = !visible;
  }

  enable(on) {
    this.button.disabled = !on || this.busy;
  }

  report(share) {
    this.progress.value = share;
    this.status.textContent = `Rendering\u2026 ${Math.round(share * 100)} %`;
  }

  async render() {
    const player = this.player;
    const { index, name } = player;
    if (this.busy || index === null) {
      return;
    }
    this.busy = true;
    this.button.disabled = true;
    this.progress.hidden = false;
    this.report(0);
    try {
      const wav = await this.renderWav(player, index);
      save(wav, `${name}.wav`);
      this.status.textContent = `${name}.wav is ready.`;
    } catch (error) {
      this.status.textContent = `Cannot make the audio file: ${error.message}`;
    } finally {
      this.busy = false;
      this.progress.hidden = true;
      this.button.disabled = false;
    }
  }

  async renderWav(player, index) {
    const library = await player.loadLibrary();
    const settings = player.renderSettings();
    const [{ BasicMIDI }, binary, soundfont, snapshot] = await Promise.all([
      import(CORE),
      fetchMidi(index),
      player.soundFontBytes(),
      player.snapshot(),
    ]);
    const midi = BasicMIDI.fromArrayBuffer(binary, `${index}.mid`);
    const share = settings.passes > 1 || settings.countIn ? 0.9 : 1;
    const pass = await renderPass(library, midi, soundfont, snapshot, settings.rate, (done) =>
      this.report(done * share),
    );
    const { rendered, length } = await layOut(pass, midi.duration / settings.rate, settings);
    this.report(1);
    return library.audioBufferToWav(trimmed(rendered, length), { normalizeAudio: false });
  }
}
