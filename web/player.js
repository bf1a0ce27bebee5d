// Playback in the browser with spessasynth_lib, when this build of the server carries it,
// and the SoundFont the server offers: tempo, transposition and each part's volume apply while
// the piece plays; channel 10, the drums, is never transposed. The synthesizer and the
// SoundFont are loaded when an entry is chosen, so that Play sounds at once.
//
// Times on screen are the listener's: at 80 % a piece of 0:46 lasts 0:58. The positions the
// player reports (the position bar, onPosition) are in the piece's own seconds at 100 %, the
// time scale of its words.
import { formatDuration, problemLines } from "./entries.js";
import { CollectionChanged, fetchEntry, fetchMidi } from "./api.js";
import { PartsPanel, defaultMix, gains, partsOf } from "./parts.js";
import { barSeconds, meterOf, scheduleCountIn, silence } from "./practice.js";
import { Loop } from "./loop.js";
import { DEFAULTS, forgetSettings, loadSettings, saveSettings } from "./settings.js";
import { installKeys } from "./keys.js";
import { AudioDownload } from "./audio_download.js";

export const LIBRARY = "./player/spessasynth_lib.js";
export const PROCESSOR = "player/spessasynth_processor.min.js";
const DRUM_CHANNEL = 9;
const CHANNELS_PER_PORT = 16;
const SEEK_SECONDS = 5; // in the listener's time
const TEMPO_STEP = 5;
const SEEK_WAIT_MS = 300; // the longest a seek is awaited before the clock is trusted again
const CLICK_LEAD = 0.05; // seconds between scheduling the first click and hearing it

const LOADING = "Loading the SoundFont\u2026";
const NO_PLAYER = "this build has no player: download the MIDI file to hear it in another program.";
const NO_SOUNDFONT = "No SoundFont was found, so the page cannot play.";

// Where to put a SoundFont on the server's system, as its answer for one says.
async function noSoundFont() {
  try {
    const response = await fetch("soundfont");
    return response.status === 404 ? (await response.text()) || NO_SOUNDFONT : NO_SOUNDFONT;
  } catch {
    return NO_SOUNDFONT;
  }
}

async function found(url) {
  try {
    const response = await fetch(url, { method: "HEAD" });
    return response.ok;
  } catch {
    return false;
  }
}

export async function fetchSoundFont() {
  const response = await fetch("soundfont");
  if (!response.ok) {
    throw new Error(`The server could not give the SoundFont (${response.status}).`);
  }
  return response.arrayBuffer();
}

function time(seconds) {
  return formatDuration(seconds) || "0:00";
}

const byId = (id) => document.getElementById(id);

// Why an entry cannot be played, in check's words.
function unplayableReason(entry) {
  const errors = problemLines(entry).filter((line) => line.startsWith("error: "));
  const said = errors.length > 0 ? errors.join("\n") : "error: MIDI file: not a MIDI file";
  return `This entry cannot be played:\n${said}`;
}

export class Player {
  constructor(controls) {
    this.controls = controls;
    this.more = {
      transport: controls.play.closest(".controls"),
      settings: byId("player-settings"),
      practice: byId("practice"),
      countIn: byId("count-in"),
      times: byId("times"),
      pass: byId("pass"),
      reset: byId("reset-settings"),
    };
    this.index = null;
    this.name = null;
    this.choice = 0; // a new token for each choice: an older one's loads are then dropped
    this.engine = null; // the promise of { context, synth, sequencer }
    this.live = null; // the engine once it is there
    this.context = null; // its audio context, as soon as it is made
    this.songReady = Promise.resolve(false);
    this.loadedIndex = null;
    this.phase = "stopped"; // or counting, playing, resting, paused
    this.started = false; // Play began this run: resuming counts nothing in
    this.pass = 1;
    this.meter = meterOf(null);
    this.onPosition = null;
    this.onCollectionChanged = null;
    this.loop = new Loop(this, {
      start: byId("loop-start"),
      end: byId("loop-end"),
      clear: byId("loop-clear"),
      label: byId("loop-range"),
      roll: byId("roll"),
      marked: controls.element,
    });
    this.parts = new PartsPanel(byId("parts"), (mix) => this.mixChanged(mix));
    this.download = new AudioDownload(this, byId("download-audio"), byId("audio-progress"));
    this.available = this.probe();
    this.listen();
    installKeys(this, { search: byId("search"), list: byId("rows"), keys: byId("keys") });
    this.showTempo();
    this.showTranspose();
  }

  listen() {
    const { controls, more } = this;
    controls.play.addEventListener("click", () => this.play());
    controls.pause.addEventListener("click", () => this.pause());
    controls.stop.addEventListener("click", () => this.stop());
    controls.position.addEventListener("input", () => this.seek(Number(controls.position.value)));
    controls.tempo.addEventListener("input", () => this.settingChanged(() => this.applyTempo()));
    controls.transpose.addEventListener("input", () =>
      this.settingChanged(() => this.applyTranspose()),
    );
    more.countIn.addEventListener("change", () => this.settingChanged());
    more.times.addEventListener("change", () => this.settingChanged(() => this.showPass()));
    more.reset.addEventListener("click", () => this.resetSettings());
  }

  // Says once, before anything is played, what this page can do.
  async probe() {
    if (!(await found(LIBRARY))) {
      return this.unavailable(NO_PLAYER);
    }
    if (!(await found("soundfont"))) {
      return this.unavailable(await noSoundFont());
    }
    return true;
  }

  unavailable(reason) {
    this.say(reason);
    this.controls.element.classList.add("unavailable");
    this.controls.tempo.disabled = true;
    this.controls.transpose.disabled = true;
    return false;
  }

  say(text) {
    this.controls.status.textContent = text;
  }

  // The entry point on each selection: `listed` is the entry as the list gives it.
  async choose(index, listed) {
    const token = ++this.choice;
    this.index = index;
    this.name = listed?.name ?? String(index);
    this.halt();
    this.loadedIndex = null;
    delete this.controls.element.dataset.ready;
    this.loop.set(null);
    this.meter = meterOf(null);
    this.parts.hide();
    this.setDuration(listed?.midi?.duration_seconds ?? 0);
    const playable = listed?.midi != null;
    this.showPlayable(playable);
    if (!playable) {
      this.songReady = Promise.resolve(false);
      this.say(unplayableReason(listed ?? {}));
      return;
    }
    this.applySettings(loadSettings(this.name));
    this.showPosition(0);
    const available = await this.available;
    if (token !== this.choice) {
      return;
    }
    this.controls.play.disabled = !available;
    this.controls.pause.disabled = true;
    this.controls.stop.disabled = true;
    this.controls.position.disabled = !available;
    this.download.enable(available);
    if (!available) {
      return;
    }
    this.say("");
    this.loadDetails(index, token);
    this.songReady = this.loadSong(index, token, false);
  }

  current(token) {
    return token === this.choice;
  }

  showPlayable(playable) {
    for (const element of [this.more.transport, this.more.settings, this.more.practice]) {
      element.hidden = !playable;
    }
    this.download.show(playable);
  }

  // The parts and the meter come with the entry's own JSON, which the list does not carry.
  async loadDetails(index, token) {
    let entry;
    try {
      entry = await fetchEntry(index);
    } catch {
      return; // the page shows what went wrong with the entry, and reloads a changed list
    }
    if (!this.current(token)) {
      return;
    }
    this.meter = meterOf(entry);
    const parts = partsOf(entry);
    this.parts.show(parts, { ...defaultMix(parts), ...loadSettings(this.name).mix });
    this.applyMix();
  }

  // Loads the synthesizer, the SoundFont and the piece; resolves to whether it can play.
  // `report` says whether a failure is shown: at selection the page reports its own.
  async loadSong(index, token, report) {
    try {
      this.engine ??= this.start();
      const engine = await this.engine;
      if (this.loadedIndex === index) {
        return true;
      }
      const binary = await fetchMidi(index);
      if (!this.current(token)) {
        return false;
      }
      this.loadedIndex = index;
      engine.sequencer.loadNewSongList([{ binary, fileName: `${index}.mid` }]);
      return true;
    } catch (error) {
      if (this.current(token) && (report || !(error instanceof CollectionChanged))) {
        this.failed(error);
      }
      return false;
    }
  }

  failed(error) {
    if (error instanceof CollectionChanged) {
      this.onCollectionChanged?.(error);
    } else {
      this.say(`Cannot play: ${error.message}`);
    }
  }

  playable() {
    return !this.more.transport.hidden && this.index !== null;
  }

  setDuration(seconds) {
    this.duration = seconds;
    this.controls.position.max = String(seconds);
  }

  async start() {
    try {
      return await this.startEngine();
    } catch (error) {
      this.engine = null; // the next choice or Play tries again
      this.context?.close().catch(() => {});
      this.context = null;
      throw error;
    }
  }

  async startEngine() {
    this.say(LOADING);
    const [{ WorkletSynthesizer, Sequencer }, soundfont] = await Promise.all([
      import(LIBRARY),
      fetchSoundFont(),
    ]);
    const context = new AudioContext();
    this.context = context;
    // A selection by click lets sound start; one from a bookmark waits for Play.
    context.resume().catch(() => {});
    await context.audioWorklet.addModule(PROCESSOR);
    const synth = new WorkletSynthesizer(context);
    synth.connect(context.destination);
    await synth.isReady;
    await synth.soundBankManager.addSoundBank(soundfont, "main");
    const sequencer = new Sequencer(synth, { skipToFirstNoteOn: false });
    const events = sequencer.eventHandler;
    events.addEvent("songChange", "hymnes", () => this.songLoaded());
    events.addEvent("songEnded", "hymnes", () => this.ended());
    events.addEvent("timeChange", "hymnes", () => (this.seekedAt = null));
    events.addEvent("midiError", "hymnes", (error) => this.unreadable(error));
    this.live = { context, synth, sequencer };
    if (this.controls.status.textContent === LOADING) {
      this.say(""); // and not what was said of an entry chosen meanwhile
    }
    return this.live;
  }

  songLoaded() {
    if (this.loadedIndex !== this.index) {
      return; // a piece chosen before this one, loaded after the choice
    }
    this.controls.element.dataset.ready = "true"; // for scripts: Play sounds at once now
    this.setDuration(this.live.sequencer.duration);
    this.applyTempo();
    this.applyTranspose();
    this.applyMix();
    this.showPosition(this.position());
  }

  rate() {
    return Number(this.controls.tempo.value) / 100;
  }

  position() {
    return Number(this.controls.position.value);
  }

  playingNow() {
    return ["counting", "playing", "resting"].includes(this.phase);
  }

  togglePlay() {
    if (this.playingNow()) {
      this.pause();
    } else if (!this.controls.play.disabled && this.playable()) {
      this.play();
    }
  }

  async play() {
    // At once, while the click lets it: a context made before any click is suspended, and
    // the synthesizer may be waiting on it to load.
    this.context?.resume().catch(() => {});
    const token = this.choice;
    this.controls.play.disabled = true;
    let ready = await this.songReady;
    if (!ready && this.current(token)) {
      this.songReady = this.loadSong(this.index, token, true); // what failed, now said
      ready = await this.songReady;
    }
    if (!ready || !this.current(token)) {
      this.controls.play.disabled = !this.current(token);
      return;
    }
    await this.live.context.resume();
    this.applyTempo();
    this.applyTranspose();
    if (this.playedThrough) {
      this.seek(0); // Play plays it again, from the start
    }
    const fromStart = !this.started && this.pass === 1 && this.position() === 0;
    this.started = true;
    if (this.phase === "resting" || this.restPending) {
      this.beginPass();
    } else if (fromStart && this.more.countIn.checked) {
      this.countIn();
    } else {
      this.sound();
    }
  }

  // One bar of clicks at the piece's first meter and tempo, then the piece.
  countIn() {
    const { context } = this.live;
    const rate = this.rate();
    const at = context.currentTime + CLICK_LEAD;
    this.clicks = scheduleCountIn(context, context.destination, at, this.meter, rate);
    this.wait("counting", CLICK_LEAD + barSeconds(this.meter, rate), () => this.sound());
  }

  // Holds `phase` for `seconds`, then goes on with `then`, unless paused or stopped first.
  wait(phase, seconds, then) {
    this.setPhase(phase);
    clearTimeout(this.timer);
    this.timer = setTimeout(then, seconds * 1000);
  }

  sound() {
    this.restPending = false;
    this.live.sequencer.play();
    this.setPhase("playing");
    this.say("");
  }

  // The next pass from its start, after the bar of rest between passes.
  beginPass() {
    this.restPending = false;
    this.live.sequencer.currentTime = 0;
    this.seekedAt = performance.now();
    this.showPosition(0);
    this.sound();
  }

  setPhase(phase) {
    this.phase = phase;
    this.playedThrough = false; // until the last pass ends
    const on = this.playingNow();
    this.controls.play.disabled = on;
    this.controls.pause.disabled = !on;
    this.controls.stop.disabled = phase === "stopped" && this.position() === 0;
    this.controls.element.classList.toggle("playing", phase === "playing");
    this.controls.element.dataset.phase = phase;
    cancelAnimationFrame(this.frameRequest);
    if (on) {
      this.frameRequest = requestAnimationFrame(() => this.frame());
    }
  }

  // Each frame while playing: the position from the synthesizer's high-resolution clock, and
  // the loop's return to its start.
  frame() {
    if (!this.playingNow()) {
      return;
    }
    this.frameRequest = requestAnimationFrame(() => this.frame());
    if (this.phase !== "playing" || this.awaitingSeek()) {
      this.showPosition(this.position());
      return;
    }
    const seconds = this.live.sequencer.currentHighResolutionTime;
    const loop = this.loop.range;
    if (loop && seconds >= loop.end) {
      this.seek(loop.start);
      return;
    }
    this.showPosition(seconds);
  }

  // Until the synthesizer says it has moved, its clock still tells the old position.
  awaitingSeek() {
    if (this.seekedAt && performance.now() - this.seekedAt > SEEK_WAIT_MS) {
      this.seekedAt = null;
    }
    return Boolean(this.seekedAt);
  }

  pause() {
    if (!this.live || !this.playingNow()) {
      return;
    }
    clearTimeout(this.timer);
    silence(this.clicks ?? []);
    const resting = this.phase === "resting";
    this.restPending = resting;
    this.live.sequencer.pause();
    this.setPhase("paused");
    this.showPosition(resting ? 0 : this.live.sequencer.currentTime);
  }

  // Stops the sound and goes back to the start, without unloading the piece.
  halt() {
    clearTimeout(this.timer);
    silence(this.clicks ?? []);
    this.started = false;
    this.restPending = false;
    this.pass = 1;
    if (this.live) {
      this.live.sequencer.pause();
      this.live.sequencer.currentTime = 0;
      this.live.synth.stopAll(true);
    }
    this.controls.position.value = "0";
    this.setPhase("stopped");
    this.showPass();
  }

  stop() {
    this.halt();
    this.showPosition(0);
  }

  unreadable(error) {
    this.halt();
    this.loadedIndex = null;
    this.controls.play.disabled = false;
    this.say(`The player cannot read this MIDI file: ${error?.message ?? error}`);
  }

  ended() {
    if (this.phase !== "playing") {
      return;
    }
    if (this.loop.range) {
      this.live.sequencer.currentTime = this.loop.range.start;
      this.seekedAt = performance.now();
      this.sound();
    } else if (this.pass < this.passes()) {
      this.pass += 1;
      this.showPass();
      this.showPosition(0);
      this.wait("resting", barSeconds(this.meter, this.rate()), () => this.beginPass());
    } else {
      this.started = false;
      this.pass = 1;
      this.setPhase("stopped");
      this.showPass();
      this.showPosition(this.duration);
      this.playedThrough = true;
    }
  }

  // Seeks to `seconds` of the piece at 100 %.
  seek(seconds) {
    this.playedThrough = false;
    const clamped = Math.min(Math.max(seconds, 0), this.duration || 0);
    if (this.live && this.loadedIndex === this.index) {
      this.live.sequencer.currentTime = clamped;
      this.seekedAt = performance.now(); // a Play that follows waits for it too
    }
    this.showPosition(clamped);
  }

  // Seeks by `shown` seconds of the listener's time.
  seekBy(shown) {
    if (this.playable()) {
      this.seek(this.position() + shown * this.rate());
    }
  }

  toStart() {
    if (this.playable()) {
      this.seek(0);
    }
  }

  passes() {
    return Number(this.more.times.value) || 1;
  }

  showPass() {
    const passes = this.passes();
    this.more.pass.hidden = passes <= 1;
    this.more.pass.textContent = `${Math.min(this.pass, passes)} of ${passes}`;
  }

  showPosition(seconds) {
    const clamped = Math.min(Math.max(seconds, 0), this.duration || 0);
    const rate = this.rate();
    this.controls.position.value = String(clamped);
    this.controls.time.textContent = `${time(clamped / rate)} / ${time(this.duration / rate)}`;
    const state = { playing: this.playingNow(), pass: this.pass, passes: this.passes() };
    this.onPosition?.(clamped, state);
  }

  showTempo() {
    this.controls.tempoValue.textContent = `${this.controls.tempo.value} %`;
  }

  applyTempo() {
    this.showTempo();
    this.loop.show();
    if (this.live) {
      const { sequencer } = this.live;
      sequencer.playbackRate = this.rate();
      this.controls.element.dataset.playbackRate = String(sequencer.playbackRate);
    }
    if (!this.playingNow()) {
      this.showPosition(this.position());
    }
  }

  stepTempo(percent) {
    const { tempo } = this.controls;
    if (tempo.disabled || !this.playable()) {
      return;
    }
    const next = Math.min(Math.max(Number(tempo.value) + percent, tempo.min), tempo.max);
    tempo.value = String(next);
    this.settingChanged(() => this.applyTempo());
  }

  faster() {
    this.stepTempo(TEMPO_STEP);
  }

  slower() {
    this.stepTempo(-TEMPO_STEP);
  }

  showTranspose() {
    const semitones = Number(this.controls.transpose.value);
    this.controls.transposeValue.textContent = semitones > 0 ? `+${semitones}` : String(semitones);
  }

  applyTranspose() {
    this.showTranspose();
    if (this.live) {
      const semitones = Number(this.controls.transpose.value);
      this.live.synth.midiChannels.forEach((channel, number) => {
        if (number % CHANNELS_PER_PORT !== DRUM_CHANNEL) {
          channel.setSystemParameter("keyShift", semitones);
        }
      });
      this.controls.element.dataset.transpose = String(semitones);
    }
  }

  mixChanged() {
    this.settingChanged(() => this.applyMix());
  }

  // Each part's gain, on every port's channel of that number; full on channels of no part.
  applyMix() {
    if (!this.live) {
      return;
    }
    const byChannel = new Map(gains(this.parts.mix).map(({ channel, gain }) => [channel, gain]));
    this.live.synth.midiChannels.forEach((channel, number) => {
      const gain = byChannel.get((number % CHANNELS_PER_PORT) + 1) ?? 1;
      channel.setSystemParameter("gain", gain);
      channel.setSystemParameter("isMuted", gain === 0);
    });
  }

  settings() {
    return {
      tempo: Number(this.controls.tempo.value),
      transpose: Number(this.controls.transpose.value),
      countIn: this.more.countIn.checked,
      times: this.passes(),
      mix: this.parts.mix,
    };
  }

  settingChanged(apply = () => {}) {
    apply();
    if (this.name !== null) {
      saveSettings(this.name, this.settings());
    }
  }

  applySettings(settings) {
    this.controls.tempo.value = String(settings.tempo);
    this.controls.transpose.value = String(settings.transpose);
    this.more.countIn.checked = Boolean(settings.countIn);
    this.more.times.value = String(settings.times);
    this.applyTempo();
    this.applyTranspose();
    this.showPass();
  }

  resetSettings() {
    if (this.name === null) {
      return;
    }
    forgetSettings(this.name);
    this.applySettings(DEFAULTS);
    this.parts.set({});
    this.applyMix();
  }

  // What "Download as audio" renders with: the same synthesizer and settings as playback.
  async loadLibrary() {
    const { WorkletSynthesizer, audioBufferToWav } = await import(LIBRARY);
    return { WorkletSynthesizer, audioBufferToWav, processor: PROCESSOR };
  }

  renderSettings() {
    const countIn = this.more.countIn.checked;
    return { passes: this.passes(), countIn, meter: this.meter, rate: this.rate() };
  }

  soundFontBytes() {
    return fetchSoundFont(); // the browser's cache has it: the synthesizer took the first copy
  }

  async snapshot() {
    this.engine ??= this.start();
    const { synth } = await this.engine;
    this.applyTranspose();
    this.applyMix();
    return synth.getSnapshot();
  }
}
