// One entry: its facts, its words and its piano roll. Everything that comes
// from the container is set as text; the roll is the server's SVG, parsed as SVG and stripped
// of anything that could run or fetch before it is shown.
import { formatDuration, problemLines } from "./entries.js";

function list(items, describe) {
  return Array.isArray(items) && items.length > 0 ? items.map(describe).join(", ") : "none";
}

function at(seconds) {
  return formatDuration(seconds) || "0:00";
}

function noteCount(entry) {
  if (typeof entry.note_count !== "number") {
    return "";
  }
  const kept = Array.isArray(entry.notes) ? entry.notes.length : 0;
  return entry.notes_cut
    ? `${entry.note_count} (the roll shows the first ${kept})`
    : entry.note_count;
}

const tempoAt = (tempo) => `${Math.round(tempo.bpm * 10) / 10} bpm at ${at(tempo.time)}`;
const signatureAt = (signature) => `${signature.text} at ${at(signature.time)}`;
const instrumentOn = (instrument) => `channel ${instrument.channel}: ${instrument.name}`;

const lines = (texts) => (Array.isArray(texts) ? texts.map(String).join("\n") : "");

// The file's texts that are not words: karaoke's headers, and comments such as "Created by";
// a row only where the file has some.
function textFacts(entry) {
  return [
    ["Karaoke title", lines(entry.titles)],
    ["Karaoke information", lines(entry.information)],
    ["Text", lines(entry.texts)],
  ].filter(([, value]) => value !== "");
}

function facts(entry) {
  const midi = entry.midi ?? {};
  return [
    ["Format", midi.format ?? "not a MIDI file"],
    ["Tracks", midi.tracks ?? ""],
    ["Notes", noteCount(entry)],
    ["Duration", formatDuration(midi.duration_seconds)],
    ["Tempo", list(entry.tempos, tempoAt)],
    ["Time signature", list(entry.time_signatures, signatureAt)],
    ["Key signature", list(entry.key_signatures, signatureAt)],
    ["Instruments", list(entry.instruments, instrumentOn)],
    ...textFacts(entry),
  ];
}

function showFacts(dl, entry) {
  const items = facts(entry).flatMap(([term, value]) => {
    const dt = document.createElement("dt");
    dt.textContent = term;
    const dd = document.createElement("dd");
    dd.textContent = String(value);
    return [dt, dd];
  });
  dl.replaceChildren(...items);
}

const UNSAFE_ELEMENTS = "script, foreignObject, style, iframe, image, use, a, animate, set";

function stripUnsafe(svg) {
  for (const element of svg.querySelectorAll(UNSAFE_ELEMENTS)) {
    element.remove();
  }
  for (const element of [svg, ...svg.querySelectorAll("*")]) {
    for (const attribute of [...element.attributes]) {
      const name = attribute.name.toLowerCase();
      if (name.startsWith("on") || name === "style" || name.endsWith("href")) {
        element.removeAttribute(attribute.name);
      }
    }
  }
  return svg;
}

export function parseRoll(text) {
  const parsed = new DOMParser().parseFromString(text, "image/svg+xml");
  const svg = parsed.documentElement;
  if (svg.namespaceURI !== "http://www.w3.org/2000/svg" || svg.localName !== "svg") {
    return null;
  }
  return document.importNode(stripUnsafe(svg), true);
}

export function showEntry(view, entry) {
  view.name.textContent = entry.name ?? "";
  const title = entry.midi?.title;
  view.title.textContent = title ?? "";
  view.title.hidden = !title;
  const problems = problemLines(entry);
  view.problems.textContent = problems.join("\n");
  view.problems.hidden = problems.length === 0;
  showFacts(view.facts, entry);
  // The list's record has no words: they are shown once the entry's details come.
  if ("words" in entry) {
    view.words.show(entry.words, entry.words_cut === true);
  } else {
    view.words.empty();
  }
}

// What check says of the container itself, above the list, with the command that recovers
// it; nothing while the container is sound.
export function showContainerProblems(container, report) {
  const lines = problemLines(report ?? {});
  const paragraphs = lines.map((line) => {
    const p = document.createElement("p");
    p.textContent = line;
    return p;
  });
  if (typeof report?.advice === "string") {
    const advice = document.createElement("p");
    advice.textContent = `${report.advice}.`;
    paragraphs.push(advice);
  }
  if (typeof report?.recover === "string") {
    const command = document.createElement("pre");
    const code = document.createElement("code");
    code.textContent = report.recover;
    command.append(code);
    paragraphs.push(command);
  }
  container.replaceChildren(...paragraphs);
  container.hidden = paragraphs.length === 0;
}

const SVG = "http://www.w3.org/2000/svg";

// A line across the roll at the playing position; the roll says how many seconds its width
// spans.
function addPlayhead(svg) {
  const seconds = Number(svg.dataset.seconds);
  const box = svg.viewBox.baseVal;
  if (!(seconds > 0) || !box || box.width <= 0) {
    return null;
  }
  const line = document.createElementNS(SVG, "line");
  line.setAttribute("class", "playhead");
  line.setAttribute("y1", String(box.y));
  line.setAttribute("y2", String(box.y + box.height));
  line.setAttribute("vector-effect", "non-scaling-stroke");
  svg.append(line);
  return (position) => {
    const x = box.x + (Math.min(Math.max(position, 0), seconds) / seconds) * box.width;
    line.setAttribute("x1", String(x));
    line.setAttribute("x2", String(x));
  };
}

// Shows the roll and gives back a function that moves its playhead, or null.
export function showRoll(container, text) {
  const svg = text === null ? null : parseRoll(text);
  if (svg) {
    svg.setAttribute("role", "img");
    container.replaceChildren(svg);
    const moveTo = addPlayhead(svg);
    moveTo?.(0);
    return moveTo;
  } else {
    const none = document.createElement("p");
    none.className = "none";
    none.textContent = "No piano roll for this entry.";
    container.replaceChildren(none);
    return null;
  }
}
