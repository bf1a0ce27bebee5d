// What every browser test needs: a container served by the built `hymnes serve` on a port of
// the system's choosing, and Debian's chromium, headless, driven by playwright-core, with a
// record of every request the page makes and every Content-Security-Policy violation.
//
// The environment names the tools: HYMNES (the built hymnes), CHROMIUM, and PLAYWRIGHT_CORE
// (the installed package's folder). HYMNES_SERVE_COMMAND, where it is set, is the command
// that runs hymnes instead ("wine64 .../hymnes.exe"): the Windows build under wine.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const require = createRequire(import.meta.url);
const { chromium } = require(process.env.PLAYWRIGHT_CORE);

export function scratchFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "hymnes-browser-"));
}

// Starts `hymnes serve --port 0` on `containerFile` and resolves to its URL, once it has said
// that it serves.
export async function serve(containerFile, extraArguments = []) {
  // Under wine, in a process group of its own, which a signal reaches whole (hymnes.exe and
  // the server it starts), and reading names as UTF-8 as on Linux, not in the ANSI code page.
  const command = (process.env.HYMNES_SERVE_COMMAND || "").split(/\s+/).filter(Boolean);
  const underWine = command.length > 0;
  const [program, ...words] = underWine ? command : [process.env.HYMNES];
  const names = underWine ? ["--names-from=UTF-8"] : [];
  const server = spawn(
    program,
    [...words, "serve", ...names, "-f", containerFile, "--port", "0", ...extraArguments],
    // No SoundFont but one a test gives: the page behaves the same on every machine.
    {
      stdio: ["ignore", "pipe", "inherit"],
      env: { ...process.env, HYMNES_SOUNDFONT_SEARCH: "none" },
      detached: underWine,
    },
  );
  const exited = new Promise((resolve) => server.once("exit", resolve));
  const lines = readline.createInterface({ input: server.stdout });
  const first = await Promise.race([
    new Promise((resolve) => lines.once("line", resolve)),
    exited.then((status) => {
      throw new Error(`hymnes serve exited with ${status} before it served`);
    }),
  ]);
  const url = /at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(first)?.[1];
  if (!url) {
    server.kill();
    throw new Error(`hymnes serve said ${JSON.stringify(first)}`);
  }
  return {
    url,
    async stop() {
      if (underWine) {
        process.kill(-server.pid, "SIGINT"); // wine makes it Ctrl+C
      } else {
        server.kill("SIGTERM");
      }
      await exited;
    },
  };
}

// Collects, before any page script runs, the policy violations and any dialog the page
// opens, and puts an AnalyserNode between everything that plays and the speakers.
function instrument() {
  window.hymnesTest = { violations: [], analyser: null };
  document.addEventListener("securitypolicyviolation", (event) => {
    window.hymnesTest.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    if (!(target instanceof AudioDestinationNode)) {
      return connect.call(this, target, ...rest);
    }
    let analyser = window.hymnesTest.analyser;
    if (!analyser || analyser.context !== this.context) {
      analyser = this.context.createAnalyser();
      analyser.fftSize = 32768;
      analyser.smoothingTimeConstant = 0;
      connect.call(analyser, target);
      window.hymnesTest.analyser = analyser;
    }
    connect.call(this, analyser, ...rest);
    return target;
  };
}

export async function openBrowser() {
  const args = ["--autoplay-policy=no-user-gesture-required"];
  if (process.getuid?.() === 0) {
    args.push("--no-sandbox"); // chromium refuses to run as root with its sandbox
  }
  return chromium.launch({ executablePath: process.env.CHROMIUM, headless: true, args });
}

// A page of `url` whose requests, dialogs and errors are recorded in `page.record`.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  const record = { requests: [], dialogs: [], errors: [] };
  page.on("request", (request) => record.requests.push(request.url()));
  page.on("dialog", (dialog) => {
    record.dialogs.push(dialog.message());
    dialog.dismiss();
  });
  page.on("pageerror", (error) => record.errors.push(error.message));
  await page.addInitScript(instrument);
  await page.goto(url);
  await page.waitForSelector("#count:not(:empty)");
  page.record = record;
  return page;
}

export async function violations(page) {
  return page.evaluate(() => window.hymnesTest.violations);
}

// The loudest frequency reaching the speakers now, in Hz, between bins by a parabola through
// the peak and its neighbours; null while nothing sounds.
export async function loudestFrequency(page) {
  return page.evaluate(() => {
    const analyser = window.hymnesTest.analyser;
    if (!analyser) {
      return null;
    }
    const levels = new Float32Array(analyser.frequencyBinCount);
    analyser.getFloatFrequencyData(levels);
    let peak = 1;
    for (let bin = 2; bin < levels.length - 1; bin++) {
      if (levels[bin] > levels[peak]) {
        peak = bin;
      }
    }
    if (!(levels[peak] > -90)) {
      return null;
    }
    const [left, middle, right] = [levels[peak - 1], levels[peak], levels[peak + 1]];
    const offset = (0.5 * (left - right)) / (left - 2 * middle + right || 1);
    return ((peak + offset) * analyser.context.sampleRate) / analyser.fftSize;
  });
}

// The level in dB of each of `frequencies` reaching the speakers now: the loudest bin within
// a quarter tone of it.
export async function levelsAt(page, frequencies) {
  return page.evaluate((wanted) => {
    const analyser = window.hymnesTest.analyser;
    const levels = new Float32Array(analyser.frequencyBinCount);
    analyser.getFloatFrequencyData(levels);
    const binOf = (hz) => (hz * analyser.fftSize) / analyser.context.sampleRate;
    return wanted.map((hz) => {
      let loudest = -Infinity;
      const [low, high] = [binOf(hz * 2 ** (-1 / 24)), binOf(hz * 2 ** (1 / 24))];
      for (let bin = Math.floor(low); bin <= Math.ceil(high); bin++) {
        loudest = Math.max(loudest, levels[bin]);
      }
      return loudest;
    });
  }, frequencies);
}

// Starts sampling, every few milliseconds on the audio clock, how loud each of `bands` (named
// lists of frequencies) sounds; stopSampling gives back [{ time, levels: { name: dB } }].
// A small analyser of its own beside the harness's: 23 ms a window, short enough to tell
// one click from the next.
export async function startSampling(page, bands) {
  await page.evaluate((wanted) => {
    const shared = window.hymnesTest.analyser;
    const analyser = shared.context.createAnalyser();
    analyser.fftSize = 1024;
    analyser.smoothingTimeConstant = 0;
    shared.connect(analyser);
    const levels = new Float32Array(analyser.frequencyBinCount);
    const binOf = (hz) => Math.round((hz * analyser.fftSize) / analyser.context.sampleRate);
    const samples = [];
    const timer = setInterval(() => {
      analyser.getFloatFrequencyData(levels);
      const sample = { time: analyser.context.currentTime, levels: {} };
      for (const [name, frequencies] of Object.entries(wanted)) {
        sample.levels[name] = Math.max(...frequencies.map((hz) => levels[binOf(hz)]));
      }
      samples.push(sample);
    }, 4);
    window.hymnesTest.sampling = { analyser, shared, samples, timer };
  }, bands);
}

export async function stopSampling(page) {
  return page.evaluate(() => {
    const { analyser, shared, samples, timer } = window.hymnesTest.sampling;
    clearInterval(timer);
    shared.disconnect(analyser);
    return samples;
  });
}
