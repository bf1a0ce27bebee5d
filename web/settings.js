// What a choir director set for a hymn, remembered in localStorage by the entry's name: its
// index changes whenever an entry is added or removed before it, its name does not.

const PREFIX = "hymnes.rehearsal.";

export const DEFAULTS = Object.freeze({
  tempo: 100,
  transpose: 0,
  countIn: false,
  times: 1,
  mix: {},
});

function storage() {
  try {
    return window.localStorage;
  } catch {
    return null; // storage refused, as in some private modes: nothing is remembered
  }
}

export function loadSettings(name) {
  try {
    const saved = JSON.parse(storage()?.getItem(PREFIX + name) ?? "null");
    return { ...DEFAULTS, ...(saved && typeof saved === "object" ? saved : {}) };
  } catch {
    return { ...DEFAULTS };
  }
}

export function saveSettings(name, settings) {
  try {
    storage()?.setItem(PREFIX + name, JSON.stringify(settings));
  } catch {
    // a full or refused storage only means the settings are not remembered
  }
}

export function forgetSettings(name) {
  try {
    storage()?.removeItem(PREFIX + name);
  } catch {
    // as above
  }
}
