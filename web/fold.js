// Folds text for search exactly as the server folds each entry's search_text: canonical
// decomposition, combining marks removed, each character in lower case on its own (so that a
// capital sigma is σ wherever it stands, as on the server), and the letters that do not
// decompose written as the plain letters people type for them.
const UNDECOMPOSED = new Map([
  ["ł", "l"],
  ["đ", "d"],
  ["ø", "o"],
  ["ß", "ss"],
]);

// The lower case of one character where it is one character, as the server maps them.
function lowerOne(character) {
  const lower = character.toLowerCase();
  return [...lower].length === 1 ? lower : character;
}

export function fold(text) {
  return text
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .replace(/[^]/gu, lowerOne)
    .replace(/[łđøß]/g, (letter) => UNDECOMPOSED.get(letter));
}

// The words of a query, folded; an entry matches when its search text holds every one.
export function queryWords(query) {
  return fold(query).split(/\s+/).filter((word) => word !== "");
}

export function matches(searchText, words) {
  return words.every((word) => searchText.includes(word));
}
