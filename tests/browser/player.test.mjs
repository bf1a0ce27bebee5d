// Playback in a real browser, heard through an AnalyserNode on what reaches the speakers:
// a SoundFont of one sine wave makes each note one clear frequency, so that the key the page
// plays in can be measured; the tempo is the playback rate the page gives the sequencer.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { container, midiFile, repeatedNotes, sineSoundFont } from "./files.mjs";
import {
  levelsAt,
  loudestFrequency,
  openBrowser,
  openPage,
  scratchFolder,
  serve,
  startSampling,
  stopSampling,
  violations,
} from "./harness.mjs";

const A4 = 440; // key 69, the pitch the sine sample was recorded at
const E5 = A4 * 2 ** (7 / 12); // key 76
const DRUMS = 9; // channel 10
const BEATS = 120; // a minute at 120 a minute: long enough never to end during a test

// Entries by their index in the container.
const DUET = 3; // A4 on channel 1 and E5 on channel 2, a beat each, together
const SIX_EIGHT = 4; // E5 in 6/8 from the first beat, with drums
const SHORT = 5; // four beats of A4: two seconds
const NOT_MIDI = 6;

let server;
let browser;
let folder;
// One page for all the tests, played on as a choir director would: its synthesizer starts
// once, as it does for them.
let page;
let hasPlayer = false;

async function play(index) {
  await page.click(`[data-index="${index}"]`);
  await page.click("button:text-is('Play')");
  await page.waitForSelector("#player.playing");
}

before(async () => {
  folder = scratchFolder();
  fs.writeFileSync(path.join(folder, "sine.sf2"), sineSoundFont());
  fs.writeFileSync(
    path.join(folder, "carte.hymnes"),
    container([
      { name: "A4", payload: midiFile({ notes: repeatedNotes(69, BEATS) }) },
      { name: "Drums", payload: midiFile({ notes: repeatedNotes(69, BEATS, DRUMS) }) },
      {
        name: "Duet",
        payload: midiFile({ notes: [...repeatedNotes(69, BEATS), ...repeatedNotes(76, BEATS, 1)] }),
      },
      {
        name: "Six eight",
        payload: midiFile({
          notes: [...repeatedNotes(76, 8), ...repeatedNotes(42, 8, DRUMS)],
          meter: { beats: 6, unit: 8 },
        }),
      },
      { name: "Short", payload: midiFile({ notes: repeatedNotes(69, 4) }) },
      { name: "Words only", payload: Buffer.from("Laudate Dominum, omnes gentes\n") },
    ]),
  );
  const soundfont = path.join(folder, "sine.sf2");
  server = await serve(path.join(folder, "carte.hymnes"), ["--soundfont", soundfont]);
  hasPlayer = (await fetch(`${server.url}player/spessasynth_lib.js`, { method: "HEAD" })).ok;
  browser = await openBrowser();
  page = await openPage(browser, server.url);
  if (hasPlayer) {
    await play(1);
  }
});

after(async () => {
  await browser?.close();
  await server?.stop();
  fs.rmSync(folder, { recursive: true, force: true });
});

// The frequency heard once a new note has begun after a change: the first of a few looks
// that finds a sound.
async function heard() {
  await page.waitForTimeout(700);
  for (let look = 0; look < 10; look++) {
    const frequency = await loudestFrequency(page);
    if (frequency !== null) {
      return frequency;
    }
    await page.waitForTimeout(100);
  }
  return null;
}

async function setRange(selector, value) {
  await page.locator(selector).fill(String(value));
}

function assertNear(actual, expected, what) {
  assert.ok(actual !== null, `${what}: nothing sounds`);
  const cents = 1200 * Math.log2(actual / expected);
  const heardAs = `${actual.toFixed(1)} Hz, expected ${expected.toFixed(1)} Hz`;
  assert.ok(Math.abs(cents) < 30, `${what}: ${heardAs}`);
}

const position = () => page.$eval("#position", (bar) => Number(bar.value));

// A build configured with HYMNES_PLAYER off has nothing to play with; the page's own tests
// check that it says so.
function lacksPlayer(t) {
  if (!hasPlayer) {
    t.skip("this build has no player (configured with HYMNES_PLAYER off)");
  }
  return !hasPlayer;
}

describe("playing", () => {
  test("Play sounds the note at its pitch; transposition moves it while it plays", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    assertNear(await heard(), A4, "untransposed");
    await setRange("#transpose", 6);
    const up = await heard();
    assertNear(up, A4 * 2 ** (6 / 12), "6 semitones up");
    await setRange("#transpose", -6);
    const down = await heard();
    assertNear(down, A4 * 2 ** (-6 / 12), "6 semitones down");
    assertNear(up / down, 2, "from -6 to +6, 12 semitones");
    await setRange("#transpose", 0);
  });

  test("tempo sets the sequencer's rate while it plays, and the position follows it", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    for (const percent of [150, 50, 100]) {
      await setRange("#tempo", percent);
      assert.equal(await page.getAttribute("#player", "data-playback-rate"), String(percent / 100));
    }
    await setRange("#tempo", 150);
    // Against the audio's own clock, which a busy machine slows as it slows the music.
    const audioClock = () => page.evaluate(() => window.hymnesTest.analyser.context.currentTime);
    const [start, clock] = [await position(), await audioClock()];
    await page.waitForTimeout(2000);
    const rate = ((await position()) - start) / ((await audioClock()) - clock);
    const said = `at 150 % the position moved ${rate.toFixed(2)} s a second`;
    assert.ok(rate > 1.2 && rate < 1.8, said);
    await setRange("#tempo", 100);
  });

  test("Pause holds the position, Play goes on from it, Stop goes back to the start", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    await page.click("button:text-is('Pause')");
    const held = await position();
    await page.waitForTimeout(600);
    assert.equal(await position(), held);
    assert.ok(held > 0.5);
    await page.click("button:text-is('Play')");
    await page.waitForTimeout(600);
    assert.ok((await position()) > held);
    await page.click("button:text-is('Stop')");
    assert.equal(await position(), 0);
    assert.equal(await page.textContent("#time"), "0:00 / 1:00");
  });

  test("channel 10 keeps its notes where they are when the rest is transposed", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    await play(2);
    const untransposed = await heard();
    assert.ok(untransposed !== null, "the drum channel sounds");
    await setRange("#transpose", 6);
    assertNear(await heard(), untransposed, "drums transposed");
  });
});

// Chooses entry `index` from the list, stopped and with its own settings forgotten.
async function choose(index) {
  await page.click(`[data-index="${index}"]`);
  await page.evaluate(() => document.getElementById("stop").click());
  await page.waitForSelector("#parts:not([hidden]) [data-channel]");
  await page.click("#reset-settings");
}

// The level of A4 (channel 1) and E5 (channel 2) once the change has reached the analyser's
// whole window.
async function duetLevels() {
  await page.waitForTimeout(900);
  const [a4, e5] = await levelsAt(page, [A4, E5]);
  return { a4, e5 };
}

const row = (channel) => `#parts [data-channel="${channel}"]`;

describe("parts", () => {
  test("mute silences its part, solo leaves only the soloed, mute wins over solo", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    await choose(DUET);
    assert.deepEqual(
      await page.$$eval("#parts [data-channel]", (rows) => rows.map((tr) => tr.dataset.channel)),
      ["1", "2"],
    );
    await page.click("button:text-is('Play')");
    await page.waitForSelector("#player.playing");
    const both = await duetLevels();
    assert.ok(Math.abs(both.a4 - both.e5) < 3, `both heard alike: ${JSON.stringify(both)}`);
    const cases = [
      { set: [`${row(2)} [name="mute"]`], quiet: "e5", loud: "a4" },
      { set: [`${row(2)} [name="solo"]`], quiet: "a4", loud: "e5" },
      { set: [`${row(1)} [name="solo"]`, `${row(2)} [name="solo"]`, `${row(1)} [name="mute"]`],
        quiet: "a4", loud: "e5" },
    ];
    for (const { set, quiet, loud } of cases) {
      for (const box of set) {
        await page.check(box);
      }
      const levels = await duetLevels();
      const said = `${set.join(" + ")}: ${JSON.stringify(levels)}`;
      assert.ok(levels[loud] > -60, `${loud} still heard, ${said}`);
      assert.ok(levels[loud] - levels[quiet] > 40, `${quiet} gone, ${said}`);
      for (const box of set) {
        await page.uncheck(box);
      }
    }
  });

  test("My part plays that part at 100 %, the others at 30 %: 6 dB or more below", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    await page.click(`${row(2)} [name="my-part"]`);
    const volumes = await page.$$eval('#parts [name="volume"]', (sliders) =>
      sliders.map((slider) => slider.value),
    );
    assert.deepEqual(volumes, ["30", "100"]);
    const levels = await duetLevels();
    const difference = levels.e5 - levels.a4;
    assert.ok(difference >= 6 && difference < 14, `E5 above A4 by ${difference.toFixed(1)} dB`);
  });

  test("the mix, tempo and key are remembered by the entry's name until Reset", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    await setRange("#tempo", 80);
    await page.click(`[data-index="${SHORT}"]`);
    assert.equal(await page.inputValue("#tempo"), "100");
    await page.click(`[data-index="${DUET}"]`);
    await page.waitForSelector(`${row(2)}`);
    assert.equal(await page.inputValue("#tempo"), "80");
    assert.equal(await page.inputValue(`${row(1)} [name="volume"]`), "30");
    const remembered = () => localStorage.getItem("hymnes.rehearsal.Duet");
    const saved = JSON.parse(await page.evaluate(remembered));
    assert.equal(saved.tempo, 80);
    await page.click("#reset-settings");
    assert.equal(await page.inputValue("#tempo"), "100");
    assert.equal(await page.inputValue(`${row(1)} [name="volume"]`), "100");
    assert.equal(await page.evaluate(remembered), null);
  });
});

// The onsets of `band` in `samples`: where it rises over `threshold` dB and above `other`,
// so that the splatter of a click's start is not taken for a note.
function onsets(samples, band, other, threshold = -45) {
  const times = [];
  let above = false;
  for (const { time, levels } of samples) {
    const now = levels[band] > threshold && !(levels[other] > levels[band]);
    if (now && !above) {
      times.push(time);
    }
    above = now;
  }
  return times;
}

describe("practice", () => {
  test("count in: one bar of six 6/8 clicks before the first note, none on resuming", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    await choose(SIX_EIGHT);
    await page.check("#count-in");
    await page.check(`${row(10)} [name="mute"]`); // the clicks are no drums
    await startSampling(page, { click: [1047, 1568], note: [E5] });
    await page.click("button:text-is('Play')");
    await page.waitForSelector("#player.playing");
    await page.waitForTimeout(700);
    await page.click("button:text-is('Pause')");
    const samples = await stopSampling(page);
    const clicks = onsets(samples, "click", "note");
    const notes = onsets(samples, "note", "click");
    assert.equal(clicks.length, 6, `clicks at ${clicks.map((c) => c.toFixed(3))}`);
    assert.ok(notes.length > 0, "the piece sounds after the count-in");
    // Six eighths at 120 quarters a minute: 1.5 s from the first click to the first note.
    const bar = notes[0] - clicks[0];
    assert.ok(Math.abs(bar - 1.5) < 0.15, `a bar of ${bar.toFixed(3)} s`);
    assert.ok(clicks.every((click) => click < notes[0]), "every click before the first note");
    await startSampling(page, { click: [1047, 1568], note: [E5] });
    await page.click("button:text-is('Play')");
    await page.waitForTimeout(700);
    const resumed = await stopSampling(page);
    assert.deepEqual(onsets(resumed, "click", "note"), [], "resuming counts nothing in");
    await page.click("button:text-is('Stop')");
    await page.uncheck("#count-in");
  });

  test("times to play: the position starts again each pass, and the page says which", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    await choose(SHORT);
    await page.selectOption("#times", "2");
    assert.equal(await page.textContent("#pass"), "1 of 2");
    await page.click("button:text-is('Play')");
    const secondPass = () => document.getElementById("pass").textContent === "2 of 2";
    await page.waitForFunction(secondPass, null, { timeout: 10000 });
    // The bar of rest, then the second pass from the start.
    assert.ok((await position()) < 0.1, "the position went back to the start");
    await page.waitForSelector('#player[data-phase="playing"]');
    await page.waitForFunction(() => Number(document.getElementById("position").value) > 0.5);
    await page.waitForSelector('#player[data-phase="stopped"]', { timeout: 10000 });
    assert.equal(await page.textContent("#pass"), "1 of 2");
    // Play once the passes are over plays them again from the start.
    await page.click("button:text-is('Play')");
    await page.waitForSelector('#player[data-phase="playing"]');
    assert.ok((await position()) < 1, `Play again at ${await position()}`);
    await page.click("button:text-is('Stop')");
    await page.click("#reset-settings");
  });

  test("A and B loop the piece between them, until the loop is cleared", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    await choose(1);
    await setRange("#position", 2);
    await page.click("#loop-start");
    await setRange("#position", 3);
    await page.click("#loop-end");
    assert.equal(await page.getAttribute("#player", "data-loop"), "2 3");
    await setRange("#position", 2);
    await page.click("button:text-is('Play')");
    const seen = [];
    for (let look = 0; look < 15; look++) {
      await page.waitForTimeout(200);
      seen.push(await position());
    }
    assert.ok(seen.every((at) => at >= 1.95 && at <= 3.1), `positions ${seen}`);
    assert.ok(seen.some((at) => at > 2.7), `the loop is played through: ${seen}`);
    await page.click("#loop-clear");
    assert.equal(await page.getAttribute("#player", "data-loop"), "");
    await page.click("button:text-is('Stop')");
  });

  test("dragging across the roll loops the time it spans", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    // Where the roll draws 15 s and 30 s of the piece, on the screen.
    const [from, to] = await page.$eval("#roll svg", (svg) => {
      const box = svg.viewBox.baseVal;
      const seconds = Number(svg.dataset.seconds);
      return [15, 30].map((at) => {
        const x = box.x + (at / seconds) * box.width;
        const point = new DOMPoint(x, box.y + box.height / 2).matrixTransform(svg.getScreenCTM());
        return { x: point.x, y: point.y };
      });
    });
    await page.mouse.move(to.x, to.y);
    await page.mouse.down();
    await page.mouse.move(from.x, from.y, { steps: 5 });
    await page.mouse.up();
    const [start, end] = (await page.getAttribute("#player", "data-loop")).split(" ").map(Number);
    assert.ok(Math.abs(start - 15) < 0.2 && Math.abs(end - 30) < 0.2, `loop ${start}-${end}`);
    await page.click("#loop-clear");
  });
});

describe("keys and shown times", () => {
  test("Space plays and pauses where the focus is free, and types in the search", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    await choose(1);
    await page.click("#entry-name");
    await page.keyboard.press("Space");
    await page.waitForSelector("#player.playing");
    await page.keyboard.press("Space");
    await page.waitForSelector('#player[data-phase="paused"]');
    await page.focus("#search");
    await page.keyboard.press("Space");
    await page.waitForTimeout(200);
    assert.equal(await page.getAttribute("#player", "data-phase"), "paused");
    assert.equal(await page.inputValue("#search"), " ");
    await page.fill("#search", "");
  });

  test("tempo and seeking keys, with times shown at the tempo heard", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    await page.click("button:text-is('Stop')");
    await page.click("#entry-name");
    await setRange("#tempo", 80);
    // A minute at 80 % lasts 1:15.
    assert.equal(await page.textContent("#time"), "0:00 / 1:15");
    await page.click("#entry-name");
    const steps = [
      { key: "-", tempo: "75" },
      { key: "+", tempo: "80" },
      { key: "=", tempo: "85" },
      { key: "-", tempo: "80" },
    ];
    for (const { key, tempo } of steps) {
      await page.keyboard.press(key);
      assert.equal(await page.inputValue("#tempo"), tempo, `after ${key}`);
    }
    // 5 s of the time heard at 80 % is 4 s of the piece.
    await page.keyboard.press("ArrowRight");
    assert.ok(Math.abs((await position()) - 4) < 0.01, `at ${await position()}`);
    assert.equal(await page.textContent("#time"), "0:05 / 1:15");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await position(), 0);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Home");
    assert.equal(await position(), 0);
    await page.keyboard.press("/");
    assert.equal(await page.evaluate(() => document.activeElement.id), "search");
    await page.click("#reset-settings");
  });

  test("an entry that is not a MIDI file has no Play and no Parts, and says why", async () => {
    await page.click(`[data-index="${NOT_MIDI}"]`);
    await page.waitForSelector("#player-status:not(:empty)");
    assert.equal(await page.isVisible("button:text-is('Play')"), false);
    assert.equal(await page.isVisible("#parts"), false);
    assert.equal(await page.isVisible("#download-audio"), false);
    assert.match(await page.textContent("#player-status"), /not a MIDI file/);
    await page.click("#entry-name");
    await page.keyboard.press("Space");
    assert.notEqual(await page.getAttribute("#player", "data-phase"), "playing");
  });
});

// The samples of a 16-bit PCM WAV file, its first channel, and its rate.
function readWav(bytes) {
  assert.equal(bytes.toString("latin1", 0, 4), "RIFF");
  let format = null;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = bytes.toString("latin1", at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === "fmt ") {
      format = {
        channels: bytes.readUInt16LE(at + 10),
        rate: bytes.readUInt32LE(at + 12),
        bits: bytes.readUInt16LE(at + 22),
      };
    } else if (id === "data") {
      assert.equal(format?.bits, 16);
      const frames = size / 2 / format.channels;
      const samples = Float64Array.from({ length: frames }, (_, frame) =>
        bytes.readInt16LE(at + 8 + frame * 2 * format.channels) / 32768,
      );
      return { rate: format.rate, samples };
    }
    at += 8 + size + (size % 2);
  }
  throw new Error("no data chunk");
}

// The frequency of the sine wave between `from` and `to` seconds, by its rising zero
// crossings, each placed between its two samples.
function pitchBetween({ rate, samples }, from, to) {
  const crossings = [];
  for (let i = Math.floor(from * rate); i < to * rate; i++) {
    if (samples[i] < 0 && samples[i + 1] >= 0) {
      crossings.push(i + samples[i] / (samples[i] - samples[i + 1]));
    }
  }
  assert.ok(crossings.length > 10, `a tone between ${from} s and ${to} s`);
  return ((crossings.length - 1) * rate) / (crossings.at(-1) - crossings[0]);
}

function peakBetween({ rate, samples }, from, to) {
  let peak = 0;
  for (let i = Math.floor(from * rate); i < to * rate; i++) {
    peak = Math.max(peak, Math.abs(samples[i]));
  }
  return peak;
}

// Last of the tests that listen: the harness's analyser follows the newest context that
// reaches its speakers, and the download's offline contexts are such.
describe("download as audio", () => {
  test("renders what is heard: key, count-in, passes, a bar of rest, as NAME.wav", async (t) => {
    if (lacksPlayer(t)) {
      return;
    }
    await choose(SHORT);
    await setRange("#transpose", 2);
    await page.selectOption("#times", "2");
    await page.check("#count-in");
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.click("#download-audio"),
    ]);
    assert.equal(download.suggestedFilename(), "Short.wav");
    const file = path.join(folder, "Short.wav");
    await download.saveAs(file);
    const wav = readWav(fs.readFileSync(file));
    assert.equal(wav.rate, 44100);
    // At 120 in 4/4 a bar is two seconds: the count-in, a pass of 1.96 s, a bar of rest, the
    // second pass and its release.
    const seconds = wav.samples.length / wav.rate;
    assert.ok(seconds > 7.9 && seconds < 9.5, `${seconds.toFixed(2)} s`);
    const D5 = A4 * 2 ** (2 / 12);
    assertNear(pitchBetween(wav, 0.005, 0.035), 1568, "the first click");
    assertNear(pitchBetween(wav, 2.1, 2.4), D5, "the first pass");
    assert.ok(peakBetween(wav, 4.5, 5.9) < 0.001, "silence in the bar of rest");
    assertNear(pitchBetween(wav, 6.1, 6.4), D5, "the second pass");
    assert.equal(await page.isHidden("#audio-progress"), true);
    await page.click("#reset-settings");
  });
});

describe("the page's reach while it plays", () => {
  test("breaks no Content-Security-Policy", async () => {
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(page.record.errors, []);
  });
});
