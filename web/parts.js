// The Parts panel: one row per channel that has notes, with mute, solo, a volume slider and
// "My part". Volumes are of amplitude, as practice tracks for choirs are made: "My part" plays
// one part at 100 % and every other at 30 %, a gain of 0.3 (-10.5 dB). Solo on several parts
// plays those only, and mute wins over solo.

export const FULL = 100;
export const BESIDE_MY_PART = 30;

// The parts of an entry's JSON, one per channel with notes.
export function partsOf(entry) {
  const parts = Array.isArray(entry?.parts) ? entry.parts : [];
  return parts.filter((part) => Number.isInteger(part?.channel));
}

export function defaultMix(parts) {
  return Object.fromEntries(
    parts.map((part) => [part.channel, { mute: false, solo: false, volume: FULL }]),
  );
}

// The gain of each channel (counted from 1) under `mix`: 0 where it is silenced.
export function gains(mix) {
  const channels = Object.entries(mix);
  const soloed = channels.some(([, part]) => part.solo);
  return channels.map(([channel, part]) => {
    const heard = !part.mute && (!soloed || part.solo);
    return { channel: Number(channel), gain: heard ? part.volume / FULL : 0 };
  });
}

function cell(...children) {
  const td = document.createElement("td");
  td.append(...children);
  return td;
}

function input(type, name, label) {
  const element = document.createElement("input");
  element.type = type;
  element.name = name;
  element.setAttribute("aria-label", label);
  return element;
}

function trackName(part) {
  return Array.isArray(part.tracks) && part.tracks.length === 1 ? String(part.tracks[0]) : "";
}

export class PartsPanel {
  // `onChange(mix)` is called on every change the user makes.
  constructor(section, onChange) {
    this.section = section;
    this.body = section.querySelector("tbody");
    this.onChange = onChange;
    this.mix = {};
    this.body.addEventListener("input", (event) => this.edited(event.target));
    this.body.addEventListener("click", (event) => {
      const button = event.target.closest("button[name='my-part']");
      if (button) {
        this.chooseMyPart(Number(button.closest("[data-channel]").dataset.channel));
      }
    });
  }

  show(parts, mix) {
    this.body.replaceChildren(...parts.map((part) => this.row(part)));
    this.section.hidden = parts.length === 0;
    this.set(mix);
  }

  hide() {
    this.body.replaceChildren();
    this.section.hidden = true;
    this.mix = {};
  }

  row(part) {
    const tr = document.createElement("tr");
    tr.dataset.channel = String(part.channel);
    const named = `channel ${part.channel}`;
    const volume = input("range", "volume", `Volume of ${named}`);
    Object.assign(volume, { min: "0", max: String(FULL), step: "1" });
    const myPart = document.createElement("button");
    myPart.type = "button";
    myPart.name = "my-part";
    myPart.textContent = "My part";
    myPart.setAttribute("aria-label", `My part: ${named}`);
    const percent = document.createElement("output");
    tr.append(
      cell(String(part.channel)),
      cell(String(part.instrument ?? "")),
      cell(trackName(part)),
      cell(input("checkbox", "mute", `Mute ${named}`)),
      cell(input("checkbox", "solo", `Solo ${named}`)),
      cell(volume, percent),
      cell(myPart),
    );
    return tr;
  }

  // Shows `mix` in the rows, for the channels the panel has.
  set(mix) {
    this.mix = {};
    for (const row of this.body.querySelectorAll("[data-channel]")) {
      const channel = Number(row.dataset.channel);
      const part = { mute: false, solo: false, volume: FULL, ...mix?.[channel] };
      this.mix[channel] = part;
      row.querySelector("[name='mute']").checked = part.mute;
      row.querySelector("[name='solo']").checked = part.solo;
      row.querySelector("[name='volume']").value = String(part.volume);
      row.querySelector("output").textContent = `${part.volume} %`;
    }
  }

  edited(target) {
    const row = target.closest("[data-channel]");
    if (!row || !target.name) {
      return;
    }
    const part = this.mix[Number(row.dataset.channel)];
    if (target.name === "volume") {
      part.volume = Number(target.value);
      row.querySelector("output").textContent = `${part.volume} %`;
    } else if (target.name === "mute" || target.name === "solo") {
      part[target.name] = target.checked;
    }
    this.onChange(this.mix);
  }

  chooseMyPart(channel) {
    const mix = {};
    for (const [other, part] of Object.entries(this.mix)) {
      mix[other] = { ...part, volume: Number(other) === channel ? FULL : BESIDE_MY_PART };
    }
    this.set(mix);
    this.onChange(this.mix);
  }
}
