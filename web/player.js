// Playback in the browser with spessasynth_lib, when this build of the server carries it,
// and the SoundFont the server offers. Tempo and transposition apply while the piece plays;
// channel 10, the drums, is never transposed.
import { formatDuration } from "./entries.js";
import { CollectionChanged, fetchMidi } from "./api.js";

const LIBRARY = "./player/spessasynth_lib.js";
const PROCESSOR = "player/spessasynth_processor.min.js";
const DRUM_CHANNEL = 9;
const CHANNELS_PER_PORT = 16;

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

function time(seconds) {
  return formatDuration(seconds) || "0:00";
}

export class Player {
  constructor(controls) {
    this.controls = controls;
    this.index = null;
    this.loadedIndex = null;
    this.engine = null;
    this.onPosition = null;
    this.onCollectionChanged = null;
    this.available = this.probe();
    controls.play.addEventListener("click", () => this.play());
    controls.pause.addEventListener("click", () => this.pause());
    controls.stop.addEventListener("click", () => this.stop());
    controls.position.addEventListener("input", () => this.seek());
    controls.tempo.addEventListener("input", () => this.applyTempo());
    controls.transpose.addEventListener("input", () => this.applyTranspose());
    this.showTempo();
    this.showTranspose();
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

  async choose(index, duration) {
    this.index = index;
    this.halt();
    this.loadedIndex = null;
    this.setDuration(duration ?? 0);
    this.showPosition(0);
    const available = await this.available;
    this.controls.play.disabled = !available;
    this.controls.pause.disabled = true;
    this.controls.stop.disabled = true;
    this.controls.position.disabled = !available;
    if (available) {
      this.say("");
    }
  }

  setDuration(seconds) {
    this.duration = seconds;
    this.controls.position.max = String(seconds);
  }

  // The synthesizer starts on the first Play, as browsers only let a click start sound.
  async start() {
    this.say("Starting the player\u2026");
    const { WorkletSynthesizer, Sequencer } = await import(LIBRARY);
    const context = new AudioContext();
    await context.audioWorklet.addModule(PROCESSOR);
    const synth = new WorkletSynthesizer(context);
    synth.connect(context.destination);
    await synth.isReady;
    this.say("Loading the SoundFont\u2026");
    const response = await fetch("soundfont");
    if (!response.ok) {
      throw new Error(`The server could not give the SoundFont (${response.status}).`);
    }
    await synth.soundBankManager.addSoundBank(await response.arrayBuffer(), "main");
    const sequencer = new Sequencer(synth, { skipToFirstNoteOn: false });
    sequencer.eventHandler.addEvent("songChange", "hymnes", () => this.songLoaded());
    sequencer.eventHandler.addEvent("songEnded", "hymnes", () => this.ended());
    sequencer.eventHandler.addEvent("midiError", "hymnes", (error) => this.unreadable(error));
    return { context, synth, sequencer };
  }

  async play() {
    const index = this.index;
    this.controls.play.disabled = true;
    try {
      this.engine ??= await this.start();
      await this.engine.context.resume();
      if (this.loadedIndex !== index) {
        this.say("Loading\u2026");
        const binary = await fetchMidi(index);
        if (this.index !== index) {
          return;
        }
        this.loadedIndex = index;
        this.engine.sequencer.loadNewSongList([{ binary, fileName: `${index}.mid` }]);
      }
      this.applyTempo();
      this.applyTranspose();
      this.engine.sequencer.play();
      this.playing(true);
      this.say("");
    } catch (error) {
      this.controls.play.disabled = false;
      if (error instanceof CollectionChanged) {
        this.onCollectionChanged?.(error);
      } else {
        this.say(`Cannot play: ${error.message}`);
      }
    }
  }

  songLoaded() {
    const { sequencer } = this.engine;
    this.setDuration(sequencer.duration);
    this.applyTempo();
    this.applyTranspose();
  }

  playing(on) {
    this.controls.play.disabled = on;
    this.controls.pause.disabled = !on;
    this.controls.stop.disabled = false;
    this.controls.element.classList.toggle("playing", on);
    clearInterval(this.ticker);
    if (on) {
      this.ticker = setInterval(() => this.showPosition(this.engine.sequencer.currentTime), 200);
    }
  }

  pause() {
    if (this.engine) {
      this.engine.sequencer.pause();
      this.playing(false);
    }
  }

  // Stops the sound and goes back to the start, without unloading the piece.
  halt() {
    if (this.engine) {
      this.engine.sequencer.pause();
      this.engine.sequencer.currentTime = 0;
      this.engine.synth.stopAll(true);
      this.playing(false);
    }
  }

  stop() {
    this.halt();
    this.controls.stop.disabled = true;
    this.showPosition(0);
  }

  unreadable(error) {
    this.halt();
    this.loadedIndex = null;
    this.controls.play.disabled = false;
    this.controls.stop.disabled = true;
    this.say(`The player cannot read this MIDI file: ${error?.message ?? error}`);
  }

  ended() {
    this.playing(false);
    this.showPosition(this.duration);
  }

  seek() {
    const seconds = Number(this.controls.position.value);
    if (this.engine && this.loadedIndex === this.index) {
      this.engine.sequencer.currentTime = seconds;
    }
    this.showPosition(seconds);
  }

  showPosition(seconds) {
    const clamped = Math.min(Math.max(seconds, 0), this.duration || 0);
    this.controls.position.value = String(clamped);
    this.controls.time.textContent = `${time(clamped)} / ${time(this.duration)}`;
    this.onPosition?.(clamped);
  }

  showTempo() {
    this.controls.tempoValue.textContent = `${this.controls.tempo.value} %`;
  }

  applyTempo() {
    this.showTempo();
    if (this.engine) {
      const { sequencer } = this.engine;
      sequencer.playbackRate = Number(this.controls.tempo.value) / 100;
      this.controls.element.dataset.playbackRate = String(sequencer.playbackRate);
    }
  }

  showTranspose() {
    const semitones = Number(this.controls.transpose.value);
    this.controls.transposeValue.textContent = semitones > 0 ? `+${semitones}` : String(semitones);
  }

  applyTranspose() {
    this.showTranspose();
    if (this.engine) {
      const semitones = Number(this.controls.transpose.value);
      this.engine.synth.midiChannels.forEach((channel, number) => {
        if (number % CHANNELS_PER_PORT !== DRUM_CHANNEL) {
          channel.setSystemParameter("keyShift", semitones);
        }
      });
      this.controls.element.dataset.transpose = String(semitones);
    }
  }
}
