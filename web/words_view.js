// The words as they are sung: verses of lines of syllables, each syllable an element that
// knows its time in the piece (seconds at 100 % tempo). While the piece plays, the syllable
// being sung is the current one and those before it are sung. The stage view reads the same
// words through the functions below.

// The words of an entry as verses of lines of syllables, whatever the API left out.
export function verses(words) {
  if (!Array.isArray(words)) {
    return [];
  }
  return words
    .filter(Array.isArray)
    .map((verse) =>
      verse
        .filter(Array.isArray)
        .map((line) =>
          line
            .filter((syllable) => syllable && typeof syllable.text === "string")
            .map(({ text, time }) => ({ text, time: Number.isFinite(time) ? time : 0 })),
        )
        .filter((line) => line.length > 0),
    )
    .filter((verse) => verse.length > 0);
}

// The index of the last of `times` (in ascending order) at or before `seconds`; -1 if none.
export function lastAtOrBefore(times, seconds) {
  let low = 0;
  let high = times.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (times[middle] <= seconds) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low - 1;
}

export function syllableElement({ text, time }) {
  const span = document.createElement("span");
  span.className = "syllable";
  span.dataset.time = String(time);
  span.textContent = text;
  return span;
}

function lineElement(line) {
  const p = document.createElement("p");
  p.className = "line";
  p.append(...line.map(syllableElement));
  return p;
}

function verseElement(verse) {
  const div = document.createElement("div");
  div.className = "verse";
  div.append(...verse.map(lineElement));
  return div;
}

export class WordsView {
  constructor(container) {
    this.container = container;
    this.clear();
  }

  clear() {
    this.timed = []; // the syllables' elements in the order they are sung
    this.times = [];
    this.current = -1;
    this.currentLine = null;
  }

  empty() {
    this.clear();
    this.container.replaceChildren();
  }

  // Shows `words` (the API's verses), saying so where the server kept only the first of
  // them, or says that the file has none; false then.
  show(words, cut = false) {
    this.clear();
    const shown = verses(words);
    if (shown.length === 0) {
      const none = document.createElement("p");
      none.className = "none";
      none.textContent = "This file has no words.";
      this.container.replaceChildren(none);
      return false;
    }
    this.container.replaceChildren(...shown.map(verseElement));
    if (cut) {
      const more = document.createElement("p");
      more.className = "none";
      more.textContent = "The file has more words than are shown here.";
      this.container.append(more);
    }
    const elements = [...this.container.querySelectorAll(".syllable")];
    // Sorted by time, and by place where times are equal, so that marks never jump back.
    const order = elements.map((element, place) => ({
      element,
      place,
      time: Number(element.dataset.time),
    }));
    order.sort((a, b) => a.time - b.time || a.place - b.place);
    this.timed = order.map((item) => item.element);
    this.times = order.map((item) => item.time);
    return true;
  }

  // Marks the syllable sung at `seconds`, or none while nothing plays from the start. Only
  // the syllables between the old mark and the new one change: cheap at every frame.
  moveTo(seconds, active) {
    const next = active ? lastAtOrBefore(this.times, seconds) : -1;
    if (next === this.current) {
      return;
    }
    const from = Math.max(Math.min(this.current, next), 0);
    const to = Math.max(this.current, next);
    for (let i = from; i < to; i++) {
      this.timed[i].classList.toggle("sung", i < next);
    }
    this.timed[this.current]?.removeAttribute("aria-current");
    this.current = next;
    const syllable = this.timed[next];
    syllable?.setAttribute("aria-current", "true");
    this.followLine(syllable?.parentElement ?? null);
  }

  followLine(line) {
    if (line === this.currentLine) {
      return;
    }
    this.currentLine?.classList.remove("current");
    this.currentLine = line;
    if (line) {
      line.classList.add("current");
      line.scrollIntoView({ block: "nearest" });
    }
  }
}
