// The list of every entry, and the search that filters it as the user types.
import { matches, queryWords } from "./fold.js";

export function formatDuration(seconds) {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) {
    return "";
  }
  const whole = Math.round(seconds);
  const minutes = Math.floor(whole / 60);
  return `${minutes}:${String(whole % 60).padStart(2, "0")}`;
}

function cell(text, className) {
  const td = document.createElement("td");
  td.textContent = text;
  if (className) {
    td.className = className;
  }
  return td;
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

function nameCell(entry) {
  const td = cell(entry.name ?? "", "name");
  const severity = worstSeverity(entry);
  if (severity) {
    const mark = document.createElement("span");
    mark.className = `problem ${severity}`;
    mark.textContent = problemLines(entry).join("\n");
    td.append(mark);
  }
  return td;
}

function row(entry) {
  const tr = document.createElement("tr");
  tr.dataset.index = String(entry.index);
  tr.tabIndex = 0;
  const severity = worstSeverity(entry);
  if (severity) {
    tr.className = severity === "error" ? "damaged" : "warned";
  }
  const midi = entry.midi ?? {};
  tr.append(
    cell(String(entry.index), "number"),
    nameCell(entry),
    cell(midi.title ?? "", "title"),
    cell(formatDuration(midi.duration_seconds), "number"),
    cell(midi.tracks === undefined ? "" : String(midi.tracks), "number"),
  );
  return tr;
}

export class EntryList {
  constructor(tbody, count) {
    this.tbody = tbody;
    this.count = count;
    this.rows = [];
    this.byIndex = new Map();
    this.selected = null;
  }

  show(entries) {
    const fragment = document.createDocumentFragment();
    this.rows = entries.map((entry) => {
      const tr = row(entry);
      fragment.append(tr);
      return { tr, entry, searchText: entry.search_text ?? "" };
    });
    this.byIndex = new Map(this.rows.map((shown) => [String(shown.entry.index), shown]));
    this.selected = null;
    this.tbody.replaceChildren(fragment);
  }

  filter(query) {
    const words = queryWords(query);
    let shown = 0;
    for (const { tr, searchText } of this.rows) {
      const match = matches(searchText, words);
      tr.hidden = !match;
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

  select(index) {
    this.selected?.removeAttribute("aria-selected");
    this.selected = this.byIndex.get(String(index))?.tr ?? null;
    this.selected?.setAttribute("aria-selected", "true");
  }
}
