// The server's API. Every answer of the container's data names its generation; requests for
// one entry carry the generation the list came from, so that an entry is never shown, played
// or downloaded under an index that now belongs to another hymn: the server answers 409 and
// the list is loaded again.

export class CollectionChanged extends Error {
  constructor() {
    super("The collection changed on disk; the list has been loaded again.");
  }
}

let generation = "";

export async function fetchEntries() {
  const response = await fetch("api/entries", { cache: "no-store" });
  if (!response.ok) {
    throw new Error(`The server could not list the collection (${response.status}).`);
  }
  generation = response.headers.get("X-Container-Generation") ?? "";
  return response.json();
}

async function fetchEntryPart(url) {
  const response = await fetch(url);
  if (response.status === 409) {
    throw new CollectionChanged();
  }
  if (!response.ok) {
    throw new Error(`The server could not give this entry (${response.status}).`);
  }
  return response;
}

export function entryUrl(index, part = "") {
  const query = generation ? `?generation=${encodeURIComponent(generation)}` : "";
  return `api/entries/${encodeURIComponent(index)}${part}${query}`;
}

export async function fetchEntry(index) {
  return (await fetchEntryPart(entryUrl(index))).json();
}

export async function fetchRoll(index) {
  return (await fetchEntryPart(entryUrl(index, "/roll.svg"))).text();
}

export async function fetchMidi(index) {
  return (await fetchEntryPart(entryUrl(index, "/midi"))).arrayBuffer();
}
