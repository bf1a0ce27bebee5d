// The words on a projector or a second screen: white on black, as large as fit, the line
// being sung and the next one (or the whole verse where its lines are short). The stage
// follows the player of the page that opened it; when nothing plays, the arrow keys and a
// click step through the lines, so that a volunteer can lead the words of a live organist.
import { addressedIndex, fetchNewestEntry } from "./api.js";
import { STAGE_CHANNEL } from "./stage_channel.js";
import { lastAtOrBefore, syllableElement, verses } from "./words_view.js";

const SHORT_LINE = 24; // characters: a verse whose lines are all this short is shown whole
const SMALLEST_FONT = 12; // px
const LARGEST_FONT = 480; // px

const stage = document.getElementById("stage");
const status = document.getElementById("stage-status");
const channel = new BroadcastChannel(STAGE_CHANNEL);

let index = null;
let lines = []; // { verse, syllables: [{ text, time, rank }] } in the order they are sung
let times = []; // every syllable's time, ascending, and the line that holds each
let lineOfRank = [];
let shortVerses = new Set();
let cursor = 0; // the line shown as current
let sungRank = -1; // the syllable being sung, -1 when none
let playing = false;
let lastSeconds = null;
let shownUnit = null;

function say(text) {
  status.textContent = text;
}

const isShort = (line) => line.map((syllable) => syllable.text).join("").length <= SHORT_LINE;

function learn(words) {
  const shown = verses(words);
  lines = shown.flatMap((verse, number) =>
    verse.map((syllables) => ({ verse: number, syllables: syllables.map((s) => ({ ...s })) })),
  );
  const ranked = lines.flatMap((line, number) =>
    line.syllables.map((syllable, place) => ({ syllable, number, place })),
  );
  ranked.sort(
    (a, b) => a.syllable.time - b.syllable.time || a.number - b.number || a.place - b.place,
  );
  ranked.forEach((item, rank) => (item.syllable.rank = rank));
  times = ranked.map((item) => item.syllable.time);
  lineOfRank = ranked.map((item) => item.number);
  shortVerses = new Set(
    shown.flatMap((verse, number) => (verse.every(isShort) ? [number] : [])),
  );
  cursor = 0;
  sungRank = -1;
  shownUnit = null;
}

// The lines shown with line `current`: its verse where that verse is short, else it and
// the next.
function unitOf(current) {
  const verse = lines[current]?.verse;
  if (shortVerses.has(verse)) {
    const numbers = lines.flatMap((line, number) => (line.verse === verse ? [number] : []));
    return { key: `verse ${verse}`, numbers };
  }
  const numbers = [current, current + 1].filter((number) => number < lines.length);
  return { key: `line ${current}`, numbers };
}

function lineElement(number) {
  const p = document.createElement("p");
  p.className = "line";
  p.dataset.line = String(number);
  for (const syllable of lines[number].syllables) {
    const span = syllableElement(syllable);
    span.dataset.rank = String(syllable.rank);
    p.append(span);
  }
  return p;
}

function fits() {
  return stage.scrollHeight <= stage.clientHeight && stage.scrollWidth <= stage.clientWidth;
}

// The largest font at which the lines shown fit the screen, found by halving.
function fit() {
  let low = SMALLEST_FONT;
  let high = LARGEST_FONT;
  while (high - low > 1) {
    const middle = Math.floor((low + high) / 2);
    stage.style.fontSize = `${middle}px`;
    if (fits()) {
      low = middle;
    } else {
      high = middle;
    }
  }
  stage.style.fontSize = `${low}px`;
}

function mark() {
  for (const p of stage.querySelectorAll(".line")) {
    p.classList.toggle("current", Number(p.dataset.line) === cursor);
  }
  for (const span of stage.querySelectorAll(".syllable")) {
    const rank = Number(span.dataset.rank);
    span.classList.toggle("sung", rank < sungRank);
    if (rank === sungRank) {
      span.setAttribute("aria-current", "true");
    } else {
      span.removeAttribute("aria-current");
    }
  }
}

function render() {
  if (lines.length === 0) {
    stage.replaceChildren();
    shownUnit = null;
    return;
  }
  const unit = unitOf(cursor);
  if (unit.key !== shownUnit) {
    shownUnit = unit.key;
    stage.replaceChildren(...unit.numbers.map(lineElement));
    fit();
  }
  mark();
}

function follow(seconds, isPlaying) {
  playing = isPlaying;
  if (seconds === lastSeconds && !isPlaying) {
    return;
  }
  lastSeconds = seconds;
  sungRank = isPlaying || seconds > 0 ? lastAtOrBefore(times, seconds) : -1;
  cursor = sungRank >= 0 ? lineOfRank[sungRank] : 0;
  render();
}

function step(by) {
  if (playing || lines.length === 0) {
    return;
  }
  cursor = Math.min(Math.max(cursor + by, 0), lines.length - 1);
  sungRank = -1;
  render();
}

async function load(asked) {
  index = asked;
  lastSeconds = null;
  try {
    const entry = await fetchNewestEntry(asked);
    if (index !== asked) {
      return;
    }
    document.title = `${entry.name ?? ""} - words - hymnes`;
    learn(entry.words);
    say(lines.length === 0 ? `${entry.name ?? ""}: this file has no words.` : "");
    render();
  } catch (error) {
    if (index === asked) {
      learn(null);
      render();
      say(error.message);
    }
  }
}

channel.addEventListener("message", ({ data }) => {
  if (data?.type === "entry" && data.index !== null && String(data.index) !== index) {
    history.replaceState(null, "", `#${encodeURIComponent(data.index)}`);
    load(String(data.index));
  } else if (data?.type === "position" && String(data.index) === index) {
    follow(Number(data.seconds) || 0, Boolean(data.playing));
  }
});

const NEXT_KEYS = new Set(["ArrowRight", "ArrowDown", "PageDown", " "]);
const PREVIOUS_KEYS = new Set(["ArrowLeft", "ArrowUp", "PageUp"]);
document.addEventListener("keydown", (event) => {
  if (event.target instanceof HTMLButtonElement && (event.key === " " || event.key === "Enter")) {
    return;
  }
  const by = NEXT_KEYS.has(event.key) ? 1 : PREVIOUS_KEYS.has(event.key) ? -1 : 0;
  if (by !== 0) {
    event.preventDefault();
    step(by);
  }
});
stage.addEventListener("click", () => step(1));

const fullscreen = document.getElementById("fullscreen");
fullscreen.hidden = !document.fullscreenEnabled;
fullscreen.addEventListener("click", () => document.documentElement.requestFullscreen());
window.addEventListener("resize", () => {
  shownUnit = null;
  render();
});
window.addEventListener("hashchange", () => {
  const asked = addressedIndex();
  if (asked && asked !== index) {
    load(asked);
  }
});

const asked = addressedIndex();
if (asked) {
  await load(asked);
} else {
  say("Open the words from an entry of the page: Words on a second screen.");
}
channel.postMessage({ type: "hello" });
