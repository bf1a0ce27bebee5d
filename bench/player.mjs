// The page's player in headless chromium, heard through the analyser the browser tests put
// before the speakers: the time from Play to the first frame that is not silent, on a fresh
// page whose Play comes at once after the entry is chosen (the SoundFont still loading) and
// on one that has loaded it; then the main thread's long tasks (over 50 ms) while a piece
// with words plays for 10 s.
// Prints one line: the median milliseconds of each Play, then the long tasks' count and
// their total milliseconds.
//
// Usage: node bench/player.mjs RUNS SOUNDFONT (HYMNES, CHROMIUM and PLAYWRIGHT_CORE in the
// environment)
import fs from "node:fs";
import path from "node:path";
import { container, midiFile } from "../tests/browser/files.mjs";
import { openBrowser, openPage, scratchFolder, serve } from "../tests/browser/harness.mjs";

const [runs, soundfont] = [Number(process.argv[2] ?? 7), process.argv[3]];
const PLAYING_MS = 10000;

// Four voices a beat each for three minutes, a syllable on every beat.
function hymn() {
  const beats = 360;
  const voices = [[72, 0], [67, 1], [64, 2], [48, 3]];
  const notes = voices.flatMap(([pitch, channel]) =>
    Array.from({ length: beats }, (_, beat) => ({
      start: beat * 480, length: 440, pitch: pitch + (beat % 5), channel,
    })),
  );
  const syllables = ["Lau", "da", "te ", "Do", "mi", "num\r"];
  const lyrics = Array.from({ length: beats }, (_, beat) => ({
    at: beat * 480, text: syllables[beat % syllables.length],
  }));
  return midiFile({ title: "Laudate Dominum", notes, lyrics });
}

// Clicks Play and resolves to the milliseconds until the analyser hears something.
function playToSound() {
  return new Promise((resolve) => {
    const start = performance.now();
    document.getElementById("play").click();
    let data = null;
    const look = () => {
      const analyser = window.hymnesTest.analyser;
      if (analyser) {
        data ??= new Float32Array(analyser.fftSize);
        analyser.getFloatTimeDomainData(data);
        if (data.some((sample) => Math.abs(sample) > 1e-3)) {
          resolve(performance.now() - start);
          return;
        }
      }
      if (performance.now() - start > 60000) {
        resolve(NaN);
        return;
      }
      setTimeout(look, 1);
    };
    look();
  });
}

async function choose(page) {
  await page.click('[data-index="1"]');
  await page.waitForSelector("#play:not([disabled])");
}

async function firstPlay(browser, url) {
  const page = await openPage(browser, url);
  await choose(page);
  const ms = await page.evaluate(playToSound);
  await page.close();
  return ms;
}

async function loadedPlay(browser, url) {
  const page = await openPage(browser, url);
  await choose(page);
  await page.waitForSelector("#player[data-ready]", { timeout: 60000 });
  const ms = await page.evaluate(playToSound);
  await page.close();
  return ms;
}

async function longTasks(browser, url) {
  const page = await openPage(browser, url);
  await choose(page);
  await page.waitForSelector("#player[data-ready]", { timeout: 60000 });
  await page.evaluate(() => {
    window.benchLongTasks = [];
    new PerformanceObserver((list) => {
      window.benchLongTasks.push(...list.getEntries().map((entry) => entry.duration));
    }).observe({ type: "longtask" });
  });
  await page.click("#play");
  await page.waitForTimeout(PLAYING_MS);
  const tasks = await page.evaluate(() => window.benchLongTasks.filter((ms) => ms > 50));
  await page.close();
  return tasks;
}

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];

const folder = scratchFolder();
const containerFile = path.join(folder, "carte.hymnes");
fs.writeFileSync(containerFile, container([{ name: "Laudate", payload: hymn() }]));
const server = await serve(containerFile, ["--soundfont", soundfont]);
if (!(await fetch(`${server.url}player/spessasynth_lib.js`, { method: "HEAD" })).ok) {
  await server.stop();
  fs.rmSync(folder, { recursive: true, force: true });
  console.error("this build has no player");
  process.exit(77);
}
const browser = await openBrowser();
try {
  const first = [];
  const loaded = [];
  for (let run = 0; run < runs; run++) {
    first.push(await firstPlay(browser, server.url));
    loaded.push(await loadedPlay(browser, server.url));
  }
  const tasks = await longTasks(browser, server.url);
  const busy = tasks.reduce((sum, ms) => sum + ms, 0);
  const played = [median(first), median(loaded)].map((ms) => ms.toFixed(0));
  console.log(`${played.join(" ")} ${tasks.length} ${busy.toFixed(0)}`);
} finally {
  await browser.close();
  await server.stop();
  fs.rmSync(folder, { recursive: true, force: true });
}
