// The list of every entry, and the search that filters it as the user types.
import { matches, queryWords } from "./fold.js";

export function formatDuration(seconds) {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) {
    return "";
  }
  const whole = Math.round(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor(whole / 60) % 60;
  const rest = String(whole % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${rest}` : `${minutes}:${rest}`;
}

// What check says of an entry, one problem a line, worst first.
export function problemLines(entry) {
  const problems = Array.isArray(entry.problems) ? entry.problems : [];
  return problems
    .slice()
    .sort((a, b) => (a.severity === "error" ? 0 : 1) - (b.severity === "error" ? 0 : 1))
    .map((problem) => `${problem.severity}: ${problem.message}`);
}

function worstSeverity(entry) {
  const problems = Array.isArray(entry.problems) ? entry.problems : [];
  if (problems.some((problem) => problem.severity === "error")) {
    return "error";
  }
  return problems.length > 0 ? "warning" : "";
}

// One row, cloned: thousands of rows are made far faster so than element by element.
const ROW = (() => {
  const row = document.createElement("div");
  row.className = "row";
  row.setAttribute("role", "row");
  row.tabIndex = 0;
  for (const className of ["number", "name", "title", "number", "number"]) {
    const cell = document.createElement("span");
    cell.className = className;
    cell.setAttribute("role", "cell");
    row.append(cell);
  }
  return row;
})();

function problemMark(entry, severity) {
  const mark = document.createElement("span");
  mark.className = `problem ${severity}`;
  mark.textContent = problemLines(entry).join("\n");
  return mark;
}

function row(entry) {
  const element = ROW.cloneNode(true);
  element.dataset.index = String(entry.index);
  const midi = entry.midi ?? {};
  const [index, name, title, duration, tracks] = element.children;
  index.textContent = String(entry.index);
  name.textContent = entry.name ?? "";
  title.textContent = midi.title ?? "";
  duration.textContent = formatDuration(midi.duration_seconds);
  tracks.textContent = midi.tracks === undefined ? "" : String(midi.tracks);
  const severity = worstSeverity(entry);
  if (severity) {
    element.classList.add(severity === "error" ? "damaged" : "warned");
    name.append(problemMark(entry, severity));
  }
  return element;
}

export class EntryList {
  constructor(container, count) {
    this.container = container;
    this.count = count;
    this.rows = [];
    this.byIndex = new Map();
    this.selected = null;
  }

  show(entries) {
    const fragment = document.createDocumentFragment();
    this.rows = entries.map((entry) => {
      const element = row(entry);
      fragment.append(element);
      return { element, entry, searchText: entry.search_text ?? "" };
    });
    this.byIndex = new Map(this.rows.map((shown) => [String(shown.entry.index), shown]));
    this.selected = null;
    this.container.replaceChildren(fragment);
  }

  filter(query) {
    const words = queryWords(query);
    let shown = 0;
    for (const { element, searchText } of this.rows) {
      const match = matches(searchText, words);
      element.hidden = !match;
      shown += match ? 1 : 0;
    }
    const total = this.rows.length;
    const noun = total === 1 ? "entry" : "entries";
    this.count.textContent =
      words.length === 0 ? `${total} ${noun}` : `${shown} of ${total} ${noun} match`;
  }

  entry(index) {
    return this.byIndex.get(String(index))?.entry;
  }

  // The first entry of this name: names of a container are meant to be unique.
  entryNamed(name) {
    return this.rows.find((shown) => shown.entry.name === name)?.entry;
  }

  select(index) {
    this.selected?.removeAttribute("aria-selected");
    this.selected = this.byIndex.get(String(index))?.element ?? null;
    this.selected?.setAttribute("aria-selected", "true");
  }
}
