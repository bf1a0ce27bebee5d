// The player's keys. They act only where the focus leaves a key free: never in a text field,
// a slider, a checkbox or a menu, nor in the list, where Space and the arrows move and choose.

const ACTIONS = {
  " ": (player) => player.togglePlay(),
  Home: (player) => player.toStart(),
  ArrowLeft: (player) => player.seekBy(-5),
  ArrowRight: (player) => player.seekBy(5),
  "+": (player) => player.faster(),
  "=": (player) => player.faster(),
  "-": (player) => player.slower(),
};

function keepsItsKeys(target, list) {
  if (!(target instanceof Element)) {
    return false;
  }
  return Boolean(
    target.closest("input, textarea, select, [contenteditable]:not([contenteditable='false'])") ||
      list?.contains(target),
  );
}

// `search` is the search field that / goes to; `keys` the note that lists the keys, which ?
// opens and closes.
export function installKeys(player, { search, list, keys }) {
  document.addEventListener("keydown", (event) => {
    if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) {
      return;
    }
    if (keepsItsKeys(event.target, list)) {
      return;
    }
    // A focused button is pressed by Space; it is not also Play.
    if (event.key === " " && event.target instanceof Element && event.target.closest("button")) {
      return;
    }
    if (event.key === "/") {
      event.preventDefault();
      search?.focus();
    } else if (event.key === "?" && keys) {
      keys.open = !keys.open;
    } else if (ACTIONS[event.key]) {
      event.preventDefault();
      ACTIONS[event.key](player);
    }
  });
}
