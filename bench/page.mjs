// The page with 5000 entries in headless chromium: the time from navigation until the last row
// is in the page and the search answers, that is, a query has narrowed the list to that row
// and the page shows it.
// The first run also waits for the server to read the container once; the others do not.
// Prints one line: the first run's seconds and the median of the others.
//
// Usage: node bench/page.mjs RUNS (HYMNES, CHROMIUM and PLAYWRIGHT_CORE in the environment)
import fs from "node:fs";
import path from "node:path";
import { container, midiFile, repeatedNotes } from "../tests/browser/files.mjs";
import { openBrowser, scratchFolder, serve } from "../tests/browser/harness.mjs";

const COUNT = 5000;
const runs = Number(process.argv[2] ?? 7);

function collection() {
  const words = ["Doamne", "C\u00e2nt\u0103ri", "slav\u0103", "Isuse", "lumin\u0103", "har"];
  return Array.from({ length: COUNT }, (_, i) => ({
    name: `Imnul ${i + 1} ${words[i % words.length]}`,
    payload: midiFile({
      title: `Imnul ${i + 1}`,
      notes: repeatedNotes(60 + (i % 12), 16),
      lyrics: Array.from({ length: 16 }, (_, beat) => ({
        at: beat * 480,
        text: `${words[(i + beat) % words.length]} `,
      })),
    }),
  }));
}

// In the page, on the browser's clock from the start of navigation: as soon as the last row
// is there, a query for it is typed, and the time is taken at the next frame that shows
// the answer.
function measure(last) {
  const answered = () => {
    const search = document.getElementById("search");
    search.value = `imnul ${last}`;
    search.dispatchEvent(new Event("input", { bubbles: true }));
    const shown = document.querySelectorAll("[data-index]:not([hidden])");
    if (shown.length === 1 && shown[0].dataset.index === String(last)) {
      const taken = () => (window.benchSeconds = performance.now() / 1000);
      requestAnimationFrame(() => setTimeout(taken));
    }
  };
  const observer = new MutationObserver(() => {
    if (document.querySelector(`[data-index="${last}"]`)) {
      observer.disconnect();
      answered();
    }
  });
  observer.observe(document, { childList: true, subtree: true });
}

async function once(browser, url) {
  const page = await browser.newPage();
  await page.addInitScript(measure, COUNT);
  await page.goto(url);
  await page.waitForFunction(() => window.benchSeconds !== undefined, null, { timeout: 60000 });
  const seconds = await page.evaluate(() => window.benchSeconds);
  await page.close();
  return seconds;
}

const folder = scratchFolder();
fs.writeFileSync(path.join(folder, "carte.hymnes"), container(collection()));
const server = await serve(path.join(folder, "carte.hymnes"));
const browser = await openBrowser();
try {
  const first = await once(browser, server.url);
  const times = [];
  for (let run = 0; run < runs; run++) {
    times.push(await once(browser, server.url));
  }
  times.sort((a, b) => a - b);
  console.log(`${first.toFixed(3)} ${times[Math.floor(times.length / 2)].toFixed(3)}`);
} finally {
  await browser.close();
  await server.stop();
  fs.rmSync(folder, { recursive: true, force: true });
}
