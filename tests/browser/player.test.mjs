// Playback in a real browser, heard through an AnalyserNode on what reaches the speakers:
// a SoundFont of one sine wave makes each note one clear frequency, so that the key the page
// plays in can be measured; the tempo is the playback rate the page gives the sequencer.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { container, midiFile, repeatedNotes, sineSoundFont } from "./files.mjs";
import {
  loudestFrequency,
  openBrowser,
  openPage,
  scratchFolder,
  serve,
  violations,
} from "./harness.mjs";

const A4 = 440; // key 69, the pitch the sine sample was recorded at
const DRUMS = 9; // channel 10
const BEATS = 120; // a minute at 120 a minute: long enough never to end during a test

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

  test("breaks no Content-Security-Policy while it plays", async () => {
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(page.record.errors, []);
  });
});
