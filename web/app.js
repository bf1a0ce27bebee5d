// The page: the list of every entry with its search, one entry shown beside it, and the player.
// The address names the entry shown (#N), so that Back and Forward move between hymns; the
// list is asked for again every few seconds, so that a container changed on disk is seen.
import {
  addressedIndex,
  CollectionChanged,
  entryUrl,
  fetchContainer,
  fetchEntries,
  fetchEntriesIfChanged,
  fetchEntry,
  fetchRoll,
} from "./api.js";
import { EntryList } from "./entries.js";
import { showContainerProblems, showEntry, showRoll } from "./entry_view.js";
import { Player } from "./player.js";
import { StageLink } from "./stage_channel.js";
import { WordsView } from "./words_view.js";

const POLL_MILLISECONDS = 5000;
// Where the list and the entry are two views: as the width below which style.css makes them.
const TWO_VIEWS = matchMedia("(max-width: 699.98px)");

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
  words: new WordsView(element("words")),
  roll: element("roll"),
  download: element("download"),
  stage: element("open-stage"),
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
const stage = new StageLink();

let shownIndex = null;
// A new token for each selection: whatever an older one awaited is dropped when it arrives.
let selection = 0;
let moveRoll = null;

player.onPosition = (seconds, state) => {
  const playing = state?.playing ?? element("player").classList.contains("playing");
  moveRoll?.(seconds);
  view.words.moveTo(seconds, playing || seconds > 0);
  stage.position(seconds, playing);
};

async function showContainer() {
  try {
    showContainerProblems(element("container-problems"), await fetchContainer());
  } catch {
    // The list says what the server could not give; the container's findings can wait.
  }
}

function showList(entries) {
  list.show(entries);
  list.filter(search.value);
  showContainer();
}

async function loadList() {
  try {
    showList(await fetchEntries());
  } catch (error) {
    count.textContent = error.message;
  }
}

function closeEntry() {
  player.stop();
  view.section.hidden = true;
  document.body.classList.remove("showing-entry");
  shownIndex = null;
  selection += 1;
  list.select(null);
  stage.entry(null);
  document.title = "hymnes";
}

// The list changed: the numbers of the old one may name other hymns now. The entry shown
// stays, under its new number, where an entry of its name is still there.
async function followChange(entries, message) {
  const openName = shownIndex === null ? null : list.entry(shownIndex)?.name;
  showList(entries);
  const kept = openName === null ? undefined : list.entryNamed(openName);
  if (kept) {
    const index = String(kept.index);
    await select(index, { history: "replace", keepPlayer: index === String(player.index) });
  } else if (openName !== null) {
    closeEntry();
    history.replaceState(null, "", location.pathname + location.search);
  }
  count.textContent = `${message} ${count.textContent}`;
}

async function checkForChange() {
  try {
    const entries = await fetchEntriesIfChanged();
    if (entries !== null) {
      await followChange(entries, new CollectionChanged().message);
    }
  } catch {
    // The server may be restarting: the next poll asks again.
  }
}

player.onCollectionChanged = checkForChange;

function setAddress(index, how) {
  const hash = `#${encodeURIComponent(index)}`;
  if (how === "push" && location.hash !== hash) {
    history.pushState(null, "", hash);
  } else if (how === "replace") {
    history.replaceState(null, "", hash);
  }
}

async function showDetails(index, listed, current) {
  try {
    const roll = fetchRoll(index).catch(() => null);
    const entry = await fetchEntry(index);
    if (!current()) {
      return;
    }
    showEntry(view, { ...listed, ...entry });
    const svg = await roll;
    if (current()) {
      moveRoll = showRoll(view.roll, svg);
    }
  } catch (error) {
    if (!current()) {
      return;
    }
    if (error instanceof CollectionChanged) {
      await checkForChange();
    } else {
      view.problems.textContent = error.message;
      view.problems.hidden = false;
    }
  }
}

// Shows entry `index`; `history` says whether the address gets a new entry ("push"), is
// rewritten ("replace") or already names it ("none").
async function select(index, { history: how = "push", keepPlayer = false } = {}) {
  const listed = list.entry(index);
  if (!listed || (shownIndex === index && !keepPlayer)) {
    return;
  }
  shownIndex = index;
  const token = ++selection;
  list.select(index);
  setAddress(index, how);
  document.title = `${listed.name} - hymnes`;
  showEntry(view, listed);
  view.download.href = entryUrl(index, "/midi");
  view.stage.disabled = false;
  if (!keepPlayer) {
    view.roll.replaceChildren();
    moveRoll = null;
    player.choose(index, listed);
  }
  view.section.hidden = false;
  document.body.classList.add("showing-entry");
  // The row that had the focus is out of sight now: the way back has it.
  if (TWO_VIEWS.matches && rows.contains(document.activeElement)) {
    element("back").focus();
  }
  stage.entry(index);
  await showDetails(index, listed, () => token === selection);
}

// The address was typed, bookmarked, or moved through by Back and Forward.
function followAddress() {
  const index = addressedIndex();
  if (index && list.entry(index)) {
    select(index, { history: "none" });
  } else if (!index && shownIndex !== null) {
    closeEntry();
  } else if (index && list.rows.length > 0) {
    // A number typed or bookmarked that this collection does not have: say so, not nothing.
    list.filter(search.value);
    count.textContent = `There is no entry ${index} here. ${count.textContent}`;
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

// On a small screen, the way from the entry back to the list; Back returns to the entry.
element("back").addEventListener("click", () => {
  const row = list.selected;
  history.pushState(null, "", location.pathname + location.search);
  closeEntry();
  row?.focus();
});

view.stage.addEventListener("click", () => {
  window.open(`stage.html#${encodeURIComponent(shownIndex)}`, "hymnes-stage", "popup");
});

// A download asked for just after the container changed would get the server's refusal as
// a file: the list is asked first, and the link follows the new generation.
let downloadChecked = false;
view.download.addEventListener("click", async (event) => {
  if (downloadChecked) {
    downloadChecked = false;
    return;
  }
  event.preventDefault();
  await checkForChange();
  if (!view.section.hidden) {
    downloadChecked = true;
    view.download.click();
  }
});

window.addEventListener("popstate", followAddress);
window.addEventListener("hashchange", followAddress);
setInterval(() => {
  if (!document.hidden) {
    checkForChange();
  }
}, POLL_MILLISECONDS);
document.addEventListener("visibilitychange", () => {
  if (!document.hidden) {
    checkForChange();
  }
});

await loadList();
followAddress();
