// The page: the list of every entry with its search, one entry shown beside it, and the player.
import { CollectionChanged, entryUrl, fetchEntries, fetchEntry, fetchRoll } from "./api.js";
import { EntryList } from "./entries.js";
import { showEntry, showRoll } from "./entry_view.js";
import { Player } from "./player.js";

const element = (id) => document.getElementById(id);

const search = element("search");
const count = element("count");
const rows = element("rows");
const list = new EntryList(rows, count);
const view = {
  section: element("entry"),
  name: element("entry-name"),
  title: element("entry-title"),
  problems: element("entry-problems"),
  facts: element("facts"),
  lyrics: element("lyrics"),
  roll: element("roll"),
  download: element("download"),
};
const player = new Player({
  element: element("player"),
  play: element("play"),
  pause: element("pause"),
  stop: element("stop"),
  position: element("position"),
  time: element("time"),
  tempo: element("tempo"),
  tempoValue: element("tempo-value"),
  transpose: element("transpose"),
  transposeValue: element("transpose-value"),
  status: element("player-status"),
});

let shownIndex = null;
// A new token for each selection: whatever an older one awaited is dropped when it arrives.
let selection = 0;

async function loadList() {
  try {
    list.show(await fetchEntries());
    list.filter(search.value);
  } catch (error) {
    count.textContent = error.message;
  }
}

// The numbers of the old list may name other hymns now: nothing of it stays on screen.
async function reloadAfterChange(error) {
  player.stop();
  await loadList();
  view.section.hidden = true;
  shownIndex = null;
  selection += 1;
  document.title = "hymnes";
  history.replaceState(null, "", location.pathname);
  count.textContent = `${error.message} ${count.textContent}`;
}

player.onCollectionChanged = reloadAfterChange;

async function select(index) {
  const listed = list.entry(index);
  if (!listed || shownIndex === index) {
    return;
  }
  shownIndex = index;
  const token = ++selection;
  const current = () => token === selection;
  list.select(index);
  history.replaceState(null, "", `#${index}`);
  document.title = `${listed.name} - hymnes`;
  showEntry(view, listed);
  view.download.href = entryUrl(index, "/midi");
  view.roll.replaceChildren();
  player.onPosition = null;
  view.section.hidden = false;
  player.choose(index, listed);
  try {
    const roll = fetchRoll(index).catch(() => null);
    const entry = await fetchEntry(index);
    if (!current()) {
      return;
    }
    showEntry(view, { ...listed, ...entry });
    const svg = await roll;
    if (current()) {
      player.onPosition = showRoll(view.roll, svg);
    }
  } catch (error) {
    if (!current()) {
      return;
    }
    if (error instanceof CollectionChanged) {
      await reloadAfterChange(error);
    } else {
      view.problems.textContent = error.message;
      view.problems.hidden = false;
    }
  }
}

function rowOf(target) {
  return target.closest("[data-index]");
}

function visibleSibling(row, forward) {
  let next = forward ? row.nextElementSibling : row.previousElementSibling;
  while (next && next.hidden) {
    next = forward ? next.nextElementSibling : next.previousElementSibling;
  }
  return next;
}

rows.addEventListener("click", (event) => {
  const row = rowOf(event.target);
  if (row) {
    select(row.dataset.index);
  }
});
rows.addEventListener("keydown", (event) => {
  const row = rowOf(event.target);
  if (!row) {
    return;
  }
  if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    select(row.dataset.index);
  } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
    event.preventDefault();
    visibleSibling(row, event.key === "ArrowDown")?.focus();
  }
});
search.addEventListener("input", () => list.filter(search.value));
search.addEventListener("keydown", (event) => {
  if (event.key === "ArrowDown") {
    event.preventDefault();
    rows.querySelector("[data-index]:not([hidden])")?.focus();
  }
});

// The entry a link names after #; none when the hash is no valid percent-encoding.
function bookmarkedIndex() {
  try {
    return decodeURIComponent(location.hash.slice(1));
  } catch {
    return "";
  }
}

await loadList();
const bookmarked = bookmarkedIndex();
if (bookmarked) {
  select(bookmarked);
}
