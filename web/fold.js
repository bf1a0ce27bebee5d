// Folds text for search exactly as the server folds each entry's search_text, from the same
// table, made at build time: each character on its own, its decompositions applied, its
// marks removed, in lower case, and the letters that do not decompose written as the plain
// letters people type for them.
import { FOLDING } from "./folding_table.js";

const HANGUL_FIRST = 0xac00;
const HANGUL_COUNT = 11172;

// Hangul syllables decompose into their letters by rule, not through the table.
function hangulLetters(code) {
  const index = code - HANGUL_FIRST;
  const final = index % 28;
  return String.fromCodePoint(
    0x1100 + Math.floor(index / 588),
    0x1161 + Math.floor((index % 588) / 28),
    ...(final === 0 ? [] : [0x11a7 + final]),
  );
}

function foldOne(character) {
  const code = character.codePointAt(0);
  if (code >= HANGUL_FIRST && code < HANGUL_FIRST + HANGUL_COUNT) {
    return hangulLetters(code);
  }
  if (code >= 0xd800 && code <= 0xdfff) {
    return "\ufffd"; // a lone surrogate, as the server reads bytes that are not UTF-8
  }
  return FOLDING.get(code) ?? character;
}

export function fold(text) {
  return text.replace(/[^]/gu, foldOne);
}

// The words of a query, folded; an entry matches when its search text holds every one.
export function queryWords(query) {
  return fold(query).split(/\s+/).filter((word) => word !== "");
}

export function matches(searchText, words) {
  return words.every((word) => searchText.includes(word));
}
