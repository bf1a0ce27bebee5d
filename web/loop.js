// The practice loop: A and B set its start and end from the position, a drag across the piano
// roll sets both, Clear loop ends it. The player asks `range` each frame.
import { formatDuration } from "./entries.js";

const SHORTEST = 0.1; // seconds: a loop of less would only stutter
const DRAG_SHARE = 0.02; // of the roll's time: less is a click, not a drag

const time = (seconds) => formatDuration(seconds) || "0:00";

// A loop from two positions in either order; null unless it spans some time.
export function loopBetween(a, b) {
  const [start, end] = a <= b ? [a, b] : [b, a];
  return end - start >= SHORTEST ? { start, end } : null;
}

// The roll's seconds under the pointer: its width spans data-seconds of the piece.
function rollSeconds(roll, event) {
  const svg = roll.querySelector("svg");
  const seconds = Number(svg?.dataset.seconds);
  const box = svg?.viewBox.baseVal;
  const matrix = svg?.getScreenCTM();
  if (!(seconds > 0) || !box || box.width <= 0 || !matrix) {
    return null;
  }
  const point = new DOMPoint(event.clientX, event.clientY).matrixTransform(matrix.inverse());
  return Math.min(Math.max(((point.x - box.x) / box.width) * seconds, 0), seconds);
}

export class Loop {
  // `player` gives position(), rate() and whether it can play (`playable()`); `label` says the
  // loop; `marked` is the element whose data-loop gives it to scripts.
  constructor(player, { start, end, clear, label, roll, marked }) {
    Object.assign(this, { player, clear, label, marked });
    this.span = null;
    this.mark = null;
    start.addEventListener("click", () => this.setStart(player.position()));
    end.addEventListener("click", () => this.set(loopBetween(this.mark ?? 0, player.position())));
    clear.addEventListener("click", () => this.set(null));
    this.listenToRoll(roll);
  }

  get range() {
    return this.span;
  }

  setStart(here) {
    this.mark = here;
    this.span = this.span && loopBetween(here, this.span.end);
    this.show();
  }

  set(span) {
    this.span = span;
    this.mark = null;
    this.show();
  }

  show() {
    const rate = this.player.rate();
    const from = this.span?.start ?? this.mark;
    this.clear.disabled = from === null;
    if (this.span) {
      const [start, end] = [this.span.start / rate, this.span.end / rate];
      this.label.textContent = `Loop ${time(start)}\u2013${time(end)}`;
    } else {
      this.label.textContent = from === null ? "" : `Loop from ${time(from / rate)}`;
    }
    this.marked.dataset.loop = this.span ? `${this.span.start} ${this.span.end}` : "";
  }

  listenToRoll(roll) {
    let from = null;
    roll.addEventListener("pointerdown", (event) => {
      from = rollSeconds(roll, event);
    });
    roll.addEventListener("pointerup", (event) => {
      const to = rollSeconds(roll, event);
      const spanned = from !== null && to !== null ? loopBetween(from, to) : null;
      const seconds = Number(roll.querySelector("svg")?.dataset.seconds) || 1;
      if (spanned && this.player.playable() && Math.abs(to - from) > DRAG_SHARE * seconds) {
        this.set(spanned);
      }
      from = null;
    });
  }
}
