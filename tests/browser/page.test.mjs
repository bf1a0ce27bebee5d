// The page in a real browser: the list, the search, one entry, text from the container kept
// as text, and nothing fetched from anywhere but the server, against the Content-Security-
// Policy the server sends.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { container, midiFile, repeatedNotes } from "./files.mjs";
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
    assert.deepEqual(await page.locator("#lyrics p").allTextContents(), [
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
    const lyrics = await page.locator("#lyrics p").allTextContents();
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

describe("the page's reach", () => {
  test("asks nothing of any host but the server, and breaks no policy", async () => {
    const origin = new URL(server.url).origin;
    assert.ok(page.record.requests.length > 0);
    assert.deepEqual(page.record.requests.filter((url) => new URL(url).origin !== origin), []);
    assert.deepEqual(await violations(page), []);
  });
});
