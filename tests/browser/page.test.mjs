// The page in a real browser: the list, the search, one entry, text from the container kept
// as text, and nothing fetched from anywhere but the server, against the Content-Security-
// Policy the server sends.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { container, midiFile, repeatedNotes, sineSoundFont } from "./files.mjs";
import { openBrowser, openPage, scratchFolder, serve, violations } from "./harness.mjs";

const XSS_NAME = "<img src=x onerror=alert(1)>";
const hymn = midiFile({
  title: "Psalmul 1",
  notes: repeatedNotes(60, 5),
  lyrics: [
    { at: 0, text: "Doamne, Dumne" },
    { at: 480, text: "zeul meu\r" },
    { at: 960, text: "C\u00e2nt\u0103ri noi" },
  ],
});
const damaged = midiFile({ notes: repeatedNotes(62, 2) }).subarray(0, 30);
const ENTRIES = [
  { name: "C\u00e2nt\u0103ri de Doamne", payload: hymn },
  { name: "D\u00f3amne ajut\u0103", payload: midiFile({ notes: repeatedNotes(64, 3) }) },
  {
    name: XSS_NAME,
    payload: midiFile({
      title: "<b onmouseover=alert(2)>bold</b>",
      notes: repeatedNotes(65, 1),
      lyrics: [{ at: 0, text: "<script>alert(3)</script>" }],
    }),
  },
  { name: "Old Hundredth", payload: midiFile({ notes: repeatedNotes(67, 7) }) },
  { name: "Cut short", payload: damaged },
  { name: "\u0141aska, \u00d8rsted, Stra\u00dfe, \u0110ur\u0111evdan", payload: midiFile({}) },
];

let server;
let browser;
let page;
let folder;

before(async () => {
  folder = scratchFolder();
  fs.writeFileSync(path.join(folder, "carte.hymnes"), container(ENTRIES));
  server = await serve(path.join(folder, "carte.hymnes"));
  browser = await openBrowser();
  page = await openPage(browser, server.url);
});

after(async () => {
  await browser?.close();
  await server?.stop();
  fs.rmSync(folder, { recursive: true, force: true });
});

const shownIndexes = () =>
  page.$$eval("[data-index]:not([hidden])", (rows) => rows.map((row) => row.dataset.index));

describe("the list", () => {
  test("has a row for every entry, numbered as hymnes list numbers them", async () => {
    assert.deepEqual(await shownIndexes(), ["1", "2", "3", "4", "5", "6"]);
    assert.equal(await page.textContent("#count"), "6 entries");
    const names = await page.$$eval("[data-index] .name", (cells) =>
      cells.map((cell) => cell.firstChild.textContent),
    );
    assert.deepEqual(names, ENTRIES.map((entry) => entry.name));
  });

  test("marks a damaged entry with what check says", async () => {
    const row = page.locator('[data-index="5"]');
    assert.equal(await row.getAttribute("class"), "row damaged");
    assert.match(await row.locator(".problem").textContent(), /^error: MIDI file: /);
  });
});

describe("the search", () => {
  const cases = [
    ["cantari", ["1"]],
    ["doamne", ["1", "2"]],
    ["D\u00d3AMNE", ["1", "2"]],
    ["dumnezeul", ["1"]], // the words, joined across lyric events
    ["doamne ajuta", ["2"]], // every word, in any order
    ["hundredth old", ["4"]],
    ["<img", ["3"]],
    ["laska orsted strasse durdevdan", ["6"]], // letters that do not decompose
    ["\u0141ASKA \u00d8RSTED STRA\u1e9eE \u0110UR\u0110EVDAN", ["6"]], // and typed so
    ["no such hymn", []],
    ["", ["1", "2", "3", "4", "5", "6"]],
  ];
  for (const [query, expected] of cases) {
    test(`${JSON.stringify(query)} shows ${expected.length} rows`, async () => {
      await page.locator("#search").pressSequentially(query === "" ? "x" : query);
      if (query === "") {
        await page.locator("#search").press("Backspace");
      }
      assert.deepEqual(await shownIndexes(), expected);
      await page.fill("#search", "");
    });
  }

  test("says how many rows match", async () => {
    await page.fill("#search", "doamne");
    assert.equal(await page.textContent("#count"), "2 of 6 entries match");
    await page.fill("#search", "");
  });
});

describe("one entry", () => {
  test("a click shows its words line by line and its roll, one rect per note", async () => {
    await page.click('[data-index="1"]');
    await page.waitForSelector("#roll svg");
    assert.equal(await page.textContent("#entry-name"), ENTRIES[0].name);
    assert.deepEqual(await page.locator("#words .line").allTextContents(), [
      "Doamne, Dumnezeul meu",
      "C\u00e2nt\u0103ri noi",
    ]);
    const entry = await page.evaluate(() => fetch("api/entries/1").then((r) => r.json()));
    assert.equal(entry.notes.length, 5);
    assert.equal(await page.locator("#roll svg rect.note").count(), entry.notes.length);
    const download = await page.getAttribute("#download", "href");
    assert.match(download, /^api\/entries\/1\/midi\?generation=./);
  });

  test("the download link gives the entry's bytes", async () => {
    const bytes = await page.evaluate(async () => {
      const response = await fetch(document.getElementById("download").href);
      return [...new Uint8Array(await response.arrayBuffer())];
    });
    assert.deepEqual(Buffer.from(bytes), hymn);
  });

  test("the keyboard moves between rows and opens one", async () => {
    await page.focus('[data-index="1"]');
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForFunction((name) => document.getElementById("entry-name").textContent === name,
      ENTRIES[1].name);
    assert.equal(await page.textContent("#entry-name"), ENTRIES[1].name);
  });
});

describe("a selection overtaken", () => {
  test("shows the roll of the entry chosen last, however late the first one's comes", async () => {
    const racing = await openPage(browser, server.url);
    let releaseFirst;
    const firstHeld = new Promise((resolve) => (releaseFirst = resolve));
    await racing.route("**/api/entries/1/roll.svg*", async (route) => {
      await firstHeld;
      await route.continue();
    });
    await racing.click('[data-index="1"]');
    await racing.click('[data-index="4"]');
    await racing.waitForSelector("#roll svg");
    const firstArrives = racing.waitForResponse((r) => r.url().includes("/entries/1/roll.svg"));
    releaseFirst();
    await (await firstArrives).finished();
    const fourth = await racing.evaluate(() => fetch("api/entries/4").then((r) => r.json()));
    assert.equal(await racing.textContent("#entry-name"), ENTRIES[3].name);
    assert.equal(await racing.locator("#roll svg rect.note").count(), fourth.notes.length);
    await racing.close();
  });

  test("a malformed hash is ignored", async () => {
    const odd = await openPage(browser, `${server.url}#%E0%A4%A`);
    await odd.waitForSelector('[data-index="1"]');
    assert.equal(await odd.isHidden("#entry"), true);
    assert.deepEqual(odd.record.errors, []);
    await odd.close();
  });
});

describe("text from the container", () => {
  test("is shown as text, and none of it runs", async () => {
    await page.click('[data-index="3"]');
    await page.waitForSelector("#roll svg");
    assert.equal(await page.textContent("#entry-name"), XSS_NAME);
    assert.equal(await page.textContent("#entry-title"), "<b onmouseover=alert(2)>bold</b>");
    const lyrics = await page.locator("#words .line").allTextContents();
    assert.deepEqual(lyrics, ["<script>alert(3)</script>"]);
    await page.hover("#entry-title");
    assert.equal(await page.locator("main img, main b, main script").count(), 0);
    assert.deepEqual(page.record.dialogs, []);
    assert.deepEqual(page.record.errors, []);
  });
});

describe("a page that lacks a part", () => {
  test("without a SoundFont, lists and says where to put one, as the server says", async (t) => {
    if (!(await fetch(`${server.url}player/spessasynth_lib.js`, { method: "HEAD" })).ok) {
      t.skip("this build has no player, which the page says before anything of SoundFonts");
      return;
    }
    const lacking = await browser.newPage();
    const where = "Put a SoundFont in C:\\Cântări și psalmi\\, and start hymnes serve again.";
    await lacking.route("**/soundfont", (route) =>
      route.fulfill({ status: 404, contentType: "text/plain; charset=utf-8", body: where }),
    );
    await lacking.goto(server.url);
    await lacking.click('[data-index="1"]');
    await lacking.waitForSelector("#player-status:not(:empty)");
    const status = await lacking.textContent("#player-status");
    assert.equal(status, where);
    assert.equal(await lacking.isDisabled("#play"), true);
    await lacking.close();
  });

  test("without the player, lists and says that this build has none", async () => {
    const lacking = await browser.newPage();
    await lacking.route("**/player/**", (route) => route.fulfill({ status: 404, body: "" }));
    await lacking.goto(server.url);
    await lacking.click('[data-index="1"]');
    await lacking.waitForSelector("#player-status:not(:empty)");
    assert.match(await lacking.textContent("#player-status"), /^this build has no player/);
    assert.equal(await lacking.locator("[data-index]").count(), ENTRIES.length);
    await lacking.close();
  });
});

describe("a container replaced while the page is open", () => {
  test("an entry asked for under its old number reloads the list instead", async () => {
    const changing = scratchFolder();
    const file = path.join(changing, "carte.hymnes");
    fs.writeFileSync(file, container(ENTRIES.slice(0, 2)));
    const changingServer = await serve(file);
    const stale = await openPage(browser, changingServer.url);
    const generation = async () =>
      (await fetch(`${changingServer.url}api/entries`)).headers.get("X-Container-Generation");
    const before = await generation();
    const replacement = path.join(changing, "new.hymnes");
    fs.writeFileSync(replacement, container([{ name: "Gloria", payload: hymn }, ENTRIES[1]]));
    fs.renameSync(replacement, file);
    // The server reads the new container beside its requests: the page's click waits for it.
    while ((await generation()) === before) {
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    await stale.click('[data-index="1"]');
    await stale.waitForFunction(() =>
      document.getElementById("count").textContent.includes("changed"),
    );
    assert.equal(await stale.textContent(".row .name"), "Gloria");
    assert.equal(await stale.isHidden("#entry"), true);
    await stale.close();
    await changingServer.stop();
    fs.rmSync(changing, { recursive: true, force: true });
  });
});

// A fresh page of the shared server at `viewport`, closed by the test's end.
async function freshPage(t, options = {}) {
  const context = await browser.newContext(options);
  const fresh = await context.newPage();
  fresh.record = { errors: [] };
  fresh.on("pageerror", (error) => fresh.record.errors.push(error.message));
  t.after(() => context.close());
  await fresh.goto(options.url ?? server.url);
  await fresh.waitForSelector("#count:not(:empty)");
  return fresh;
}

const shownName = (p) => p.textContent("#entry-name");
const nameShown = (p, name) =>
  p.waitForFunction((n) => {
    const section = document.getElementById("entry");
    return !section.hidden && document.getElementById("entry-name").textContent === n;
  }, name);

// A slider moved as a user moves it.
const setRange = (p, selector, value) =>
  p.$eval(
    selector,
    (input, value) => {
      input.value = String(value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    },
    value,
  );

// A container served on its own, for tests that change it, break it or play it.
async function ownServer(bytes, extraArguments = []) {
  const own = scratchFolder();
  const file = path.join(own, "carte.hymnes");
  fs.writeFileSync(file, bytes);
  fs.writeFileSync(path.join(own, "sine.sf2"), sineSoundFont());
  const arguments_ = extraArguments.map((a) => (a === "SINE" ? path.join(own, "sine.sf2") : a));
  const ownServed = await serve(file, arguments_);
  const generation = async () =>
    (await fetch(`${ownServed.url}api/entries`)).headers.get("X-Container-Generation");
  // The server reads a new container beside its requests: this waits until it has.
  const replace = async (replacement) => {
    const before = await generation();
    fs.writeFileSync(`${file}.new`, replacement);
    fs.renameSync(`${file}.new`, file);
    while ((await generation()) === before) {
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  };
  const stop = async () => {
    await ownServed.stop();
    fs.rmSync(own, { recursive: true, force: true });
  };
  return { url: ownServed.url, replace, stop };
}

describe("a container changed on disk", () => {
  test("the open entry stays open under its new number, its download the new one", async (t) => {
    const own = await ownServer(container(ENTRIES.slice(0, 2)));
    t.after(own.stop);
    const watching = await freshPage(t, { url: `${own.url}#2` });
    await nameShown(watching, ENTRIES[1].name);
    // Asked again while nothing changed, the list is not sent again.
    await watching.waitForResponse(
      (r) => new URL(r.url()).pathname === "/api/entries" && r.status() === 304,
      { timeout: 8000 },
    );
    await own.replace(container([{ name: "Gloria", payload: hymn }, ...ENTRIES.slice(0, 2)]));
    // Clicked before the page has asked for the list again, the link still gives the file.
    const [download] = await Promise.all([
      watching.waitForEvent("download"),
      watching.click("#download"),
    ]);
    assert.match(download.suggestedFilename(), /\.mid$/);
    assert.deepEqual(fs.readFileSync(await download.path()), ENTRIES[1].payload);
    await watching.waitForFunction(() => location.hash === "#3", null, { timeout: 12000 });
    assert.equal(await shownName(watching), ENTRIES[1].name);
    assert.match(await watching.textContent("#count"), /changed on disk/);
    assert.match(await watching.getAttribute("#download", "href"), /^api\/entries\/3\/midi\?/);
  });

  test("a broken chain is said above the list, with the command that recovers it", async (t) => {
    const payload = midiFile({ notes: repeatedNotes(60, 1) });
    const broken = Buffer.concat([
      Buffer.from(`A\r\n${payload.length + 40}\r\n`),
      payload,
      Buffer.from(`B\r\n${payload.length}\r\n`),
      payload,
    ]);
    const own = await ownServer(broken);
    t.after(own.stop);
    const damaged = await freshPage(t, { url: own.url });
    await damaged.waitForSelector("#container-problems:not([hidden])");
    assert.match(
      await damaged.textContent("#container-problems p:last-of-type"),
      /^the chain of entries is broken: 'hymnes recover -f .*carte\.hymnes -o NEW' may get/,
    );
    assert.match(await damaged.textContent("#container-problems code"), /^hymnes recover -f /);
    assert.equal(await page.isHidden("#container-problems"), true);
  });
});

const beat = (beats) => beats * 480; // ticks, half a second each
const TEXT_EVENT = 0x01;
// Each of the ways singers' files write their words, as the words view shows them.
const SUNG = [
  {
    name: "Lyric events",
    payload: midiFile({
      notes: repeatedNotes(60, 12),
      lyrics: [
        ["A-", 0], ["le-", 1], ["lu-", 2], ["ia!\r\n", 3], ["Sing ", 4], ["to\r", 5], ["\n", 6],
        ["Ver", 7], ["se ", 8], ["two\r", 9], ["\r", 10], ["three", 11],
      ].map(([text, at]) => ({ text, at: beat(at) })),
    }),
    verses: [["A-le-lu-ia!", "Sing to"], ["Verse two"], ["three"]],
    facts: {},
  },
  {
    name: "Soft karaoke",
    payload: midiFile({
      notes: repeatedNotes(60, 8),
      lyrics: [
        ["@KMIDI KARAOKE FILE", 0], ["@TOld Hundredth", 0], ["@IGenevan Psalter", 0],
        ["notes/lyric track", 0], ["\\All", 0], [" peo", 1], ["ple", 2], ["\\that", 3],
        [" on", 4], [" earth", 5],
      ].map(([text, at]) => ({ text, at: beat(at), type: TEXT_EVENT })),
    }),
    verses: [["All people", "that on earth"]],
    facts: {
      "Karaoke title": "Old Hundredth",
      "Karaoke information": "Genevan Psalter",
      Text: "notes/lyric track",
    },
  },
  {
    name: "Comments only",
    payload: midiFile({
      notes: repeatedNotes(60, 2),
      lyrics: [
        { at: 0, text: "Created by MMA. Input filename: deep-river.mma", type: TEXT_EVENT },
        { at: 0, text: "DURATION: 118", type: TEXT_EVENT },
      ],
    }),
    verses: [],
    facts: { Text: "Created by MMA. Input filename: deep-river.mma\nDURATION: 118" },
  },
];
const GLORIA = [0, 4, 8].map((first) => [0, 1, 2, 3].map((n) => `gloria${first + n}`).join(" "));
// Twelve syllables a beat apart, four to a line too long to show a verse at a time on the
// stage, for the words in time.
const TIMED = {
  name: "In time",
  payload: midiFile({
    notes: repeatedNotes(60, 40),
    lyrics: Array.from({ length: 12 }, (_, n) => ({
      at: beat(n),
      text: `gloria${n}${n % 4 === 3 ? "\r" : " "}`,
    })),
  }),
};

// The first lines of a hymn everyone knows, for the README's picture of the page.
const OLD_HUNDREDTH = (() => {
  const tune = [67, 67, 66, 64, 62, 67, 69, 71, 71, 71, 71, 69, 67, 72, 71, 69];
  const words =
    "All |peo-|ple |that |on |earth |do |dwell,\r|Sing |to |the |Lord |with |cheer-|ful |voice.";
  const notes = [];
  const lyrics = [];
  let at = 0;
  words.split("|").forEach((text, n) => {
    const beats = n % 8 === 0 || n % 8 === 7 ? 2 : 1;
    notes.push({ start: beat(at), length: beat(beats) - 40, pitch: tune[n] });
    lyrics.push({ at: beat(at), text });
    at += beats;
  });
  const title = "All people that on earth do dwell";
  return { name: "Old Hundredth", payload: midiFile({ title, notes, lyrics }) };
})();

async function shownVerses(p) {
  return p.$$eval("#words .verse", (verses) =>
    verses.map((verse) => [...verse.querySelectorAll(".line")].map((line) => line.textContent)),
  );
}

async function shownFacts(p) {
  return p.$$eval("#facts dt", (terms) =>
    Object.fromEntries(terms.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])),
  );
}

describe("the words", () => {
  let sung;
  let hasPlayer;
  before(async () => {
    sung = await ownServer(container([...SUNG, TIMED, OLD_HUNDREDTH]), ["--soundfont", "SINE"]);
    hasPlayer = (await fetch(`${sung.url}player/spessasynth_lib.js`, { method: "HEAD" })).ok;
  });
  after(() => sung.stop());

  test("are shown in verses and lines as each convention writes them", async (t) => {
    const reading = await freshPage(t, { url: sung.url });
    for (const [number, { name, verses, facts }] of SUNG.entries()) {
      await reading.click(`[data-index="${number + 1}"]`);
      await nameShown(reading, name);
      await reading.waitForSelector("#words > *");
      assert.deepEqual(await shownVerses(reading), verses, name);
      const shown = await shownFacts(reading);
      for (const term of ["Karaoke title", "Karaoke information", "Text"]) {
        assert.equal(shown[term], facts[term], `${name}: ${term}`);
      }
    }
    assert.equal(await reading.textContent("#words"), "This file has no words.");
    await reading.click('[data-index="1"]');
    await reading.waitForSelector("#words .verse");
    const times = await reading.$$eval("#words .syllable", (s) => s.map((e) => e.dataset.time));
    assert.deepEqual(times.slice(0, 6), ["0", "0.5", "1", "1.5", "2", "2.5"]);
    // Made by hand for the README: HYMNES_SCREENSHOT=docs/page.png ctest -R browser_page
    if (process.env.HYMNES_SCREENSHOT) {
      await reading.setViewportSize({ width: 1100, height: 1400 });
      await reading.click('[data-index="5"]');
      await reading.waitForSelector("#roll svg");
      await setRange(reading, "#position", 5.2);
      await reading.screenshot({ path: process.env.HYMNES_SCREENSHOT });
    }
  });

  // The moment, by the page's clock, at which the syllable at `time` becomes the current one,
  // with what is marked then: every syllable before it sung, none after.
  async function whenSung(p, time) {
    const handle = await p.waitForFunction(
      (time) => {
        const current = document.querySelector('#words [aria-current="true"]');
        if (current?.dataset.time !== String(time)) {
          return false;
        }
        const syllables = [...document.querySelectorAll("#words .syllable")];
        const wrong = syllables.filter(
          (s) => s.classList.contains("sung") !== Number(s.dataset.time) < time,
        );
        return { at: performance.now() / 1000, wrong: wrong.map((s) => s.dataset.time) };
      },
      time,
      { timeout: 15000 },
    );
    return handle.jsonValue();
  }

  test("the syllable sung is marked at three moments, at 100 % and at 50 %", async (t) => {
    if (!hasPlayer) {
      t.skip("this build has no player");
      return;
    }
    const singing = await freshPage(t, { url: `${sung.url}#4` });
    await singing.waitForSelector("#words .verse");
    for (const tempo of [100, 50]) {
      await setRange(singing, "#tempo", tempo);
      await singing.click("#play");
      const moments = [];
      for (const time of [1, 2, 3]) {
        moments.push(await whenSung(singing, time));
      }
      for (const { wrong } of moments) {
        assert.deepEqual(wrong, [], `at ${tempo} %, marked wrongly`);
      }
      const rate = tempo / 100;
      for (const [earlier, later] of [[0, 1], [1, 2]]) {
        const gap = moments[later].at - moments[earlier].at;
        const said = `at ${tempo} %, a second of the piece took ${gap} s`;
        assert.ok(Math.abs(gap - 1 / rate) < 0.35, said);
      }
      await singing.click("#pause");
      const held = () => singing.getAttribute('#words [aria-current="true"]', "data-time");
      const paused = await held();
      await new Promise((resolve) => setTimeout(resolve, 700));
      assert.equal(await held(), paused, "the mark moved while paused");
      await singing.click("#stop");
      await singing.waitForFunction(
        () => !document.querySelector("#words [aria-current], #words .sung"),
      );
    }
  });

  test("the stage follows the main window, and steps by keys and clicks when idle", async (t) => {
    const main = await freshPage(t, { url: `${sung.url}#4` });
    const errors = [];
    main.context().on("console", (message) => {
      if (message.type() === "error") {
        errors.push(message.text());
      }
    });
    await main.waitForSelector("#words .verse");
    const [stageWindow] = await Promise.all([
      main.waitForEvent("popup"),
      main.click("button:text-is('Words on a second screen')"),
    ]);
    await stageWindow.waitForSelector("#stage .line");
    assert.equal(new URL(stageWindow.url()).hash, "#4");
    const stageLines = () => stageWindow.locator("#stage .line").allTextContents();
    const currentLine = () => stageWindow.textContent("#stage .line.current");
    assert.deepEqual(await stageLines(), [GLORIA[0], GLORIA[1]]);
    const fitted = await stageWindow.$eval("#stage", (s) => ({
      font: parseFloat(getComputedStyle(s).fontSize),
      fits: s.scrollWidth <= s.clientWidth && s.scrollHeight <= s.clientHeight,
    }));
    assert.ok(fitted.fits && fitted.font > 40, JSON.stringify(fitted));
    // Seeking in the main window moves the stage, played or not.
    await setRange(main, "#position", 2.2);
    await stageWindow.waitForSelector('#stage [aria-current="true"][data-time="2"]');
    assert.equal(await currentLine(), GLORIA[1]);
    assert.deepEqual(await stageLines(), [GLORIA[1], GLORIA[2]]);
    await stageWindow.keyboard.press("ArrowRight");
    assert.equal(await currentLine(), GLORIA[2]);
    await stageWindow.keyboard.press("ArrowLeft");
    await stageWindow.keyboard.press("ArrowLeft");
    assert.equal(await currentLine(), GLORIA[0]);
    await stageWindow.click("#stage");
    assert.equal(await currentLine(), GLORIA[1]);
    if (hasPlayer) {
      await main.click("#play");
      await stageWindow.waitForSelector('#stage [aria-current="true"][data-time="4.5"]');
      await stageWindow.keyboard.press("ArrowLeft"); // while it plays, the player leads
      assert.equal(await currentLine(), GLORIA[2]);
      await main.click("#stop");
    }
    // A verse of short lines is shown whole; the stage follows the entry the main one shows.
    await main.click('[data-index="2"]');
    await stageWindow.waitForFunction(() => location.hash === "#2");
    await stageWindow.waitForSelector("#stage .line >> text=that on earth");
    assert.deepEqual(await stageLines(), ["All people", "that on earth"]);
    const served = await fetch(`${sung.url}stage.html`);
    const policy = (await fetch(sung.url)).headers.get("Content-Security-Policy");
    assert.equal(served.headers.get("Content-Security-Policy"), policy);
    assert.deepEqual(errors, []);
  });

  test("follows a seek, and brings the line sung into sight", async (t) => {
    const low = { width: 1000, height: 400 }; // the words begin below the fold
    const seeking = await freshPage(t, { url: `${sung.url}#4`, viewport: low });
    await seeking.waitForSelector("#words .verse");
    await setRange(seeking, "#position", 4.2);
    const at = await whenSung(seeking, 4);
    assert.deepEqual(at.wrong, []);
    assert.equal(await seeking.textContent("#words .line.current"), GLORIA[2]);
    const line = await seeking.$eval("#words .line.current", (l) => l.getBoundingClientRect().toJSON());
    assert.ok(line.top >= 0 && line.bottom <= low.height, JSON.stringify(line));
  });
});

describe("the address", () => {
  test("Back and Forward move between the hymns chosen, and an edited hash selects", async (t) => {
    const moving = await freshPage(t);
    await moving.click('[data-index="1"]');
    await nameShown(moving, ENTRIES[0].name);
    await moving.click('[data-index="4"]');
    await nameShown(moving, ENTRIES[3].name);
    assert.equal(new URL(moving.url()).hash, "#4");
    await moving.goBack();
    await nameShown(moving, ENTRIES[0].name);
    assert.equal(new URL(moving.url()).hash, "#1");
    await moving.goForward();
    await nameShown(moving, ENTRIES[3].name);
    await moving.evaluate(() => (location.hash = "#2"));
    await nameShown(moving, ENTRIES[1].name);
    assert.equal(await moving.getAttribute('[data-index="2"]', "aria-selected"), "true");
    await moving.goBack();
    await nameShown(moving, ENTRIES[3].name);
    await moving.goBack();
    await moving.goBack();
    await moving.waitForSelector("#entry", { state: "hidden" });
    assert.deepEqual(moving.record.errors, []);
  });

  test("a bookmarked #N opens entry N, and one it does not have is said", async (t) => {
    const bookmarked = await freshPage(t, { url: `${server.url}#4` });
    await nameShown(bookmarked, ENTRIES[3].name);
    const missing = await freshPage(t, { url: `${server.url}#99` });
    await missing.waitForFunction(() =>
      document.getElementById("count").textContent.startsWith("There is no entry 99 here."),
    );
  });
});

describe("printing", () => {
  test("gives the entry's name, title, facts and words, and nothing of the list", async (t) => {
    const printing = await freshPage(t);
    await printing.click('[data-index="1"]');
    await printing.waitForSelector("#roll svg");
    await printing.emulateMedia({ media: "print" });
    for (const hidden of ["header", "#list-pane", "#player", "#roll", "#download", "#back"]) {
      assert.equal(await printing.isVisible(hidden), false, hidden);
    }
    for (const shown of ["#entry-name", "#entry-title", "#facts", "#words"]) {
      assert.equal(await printing.isVisible(shown), true, shown);
    }
    const pdf = (await printing.pdf()).toString("latin1");
    assert.equal(pdf.match(/\/Type\s*\/Page\b/g)?.length, 1);
  });
});

describe("a small screen", () => {
  test("shows the list and the entry as two views of the whole width", async (t) => {
    const phone = await freshPage(t, { viewport: { width: 390, height: 844 } });
    const width = () => phone.evaluate(() => document.documentElement.scrollWidth);
    assert.equal(await width(), 390);
    const durations = await phone.$$eval("#rows .row > :nth-child(4)", (cells) =>
      cells.map((cell) => cell.getBoundingClientRect().right),
    );
    assert.ok(durations.every((right) => right <= 390), `durations end at ${durations}`);
    await phone.click('[data-index="1"]');
    await nameShown(phone, ENTRIES[0].name);
    assert.equal(await phone.isVisible("#list-pane"), false);
    const box = await phone.locator("#entry").boundingBox();
    assert.ok(box.width >= 389 && box.y < 100, `the entry is at ${JSON.stringify(box)}`);
    assert.equal(await width(), 390);
    await phone.click("#back");
    await phone.waitForSelector("#list-pane");
    assert.equal(await phone.isVisible("#entry"), false);
    await phone.goBack();
    await nameShown(phone, ENTRIES[0].name);
  });
});

describe("the page's reach", () => {
  test("asks nothing of any host but the server, and breaks no policy", async () => {
    const origin = new URL(server.url).origin;
    assert.ok(page.record.requests.length > 0);
    assert.deepEqual(page.record.requests.filter((url) => new URL(url).origin !== origin), []);
    assert.deepEqual(await violations(page), []);
  });
});
