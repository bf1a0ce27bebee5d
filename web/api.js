// The server's API. Every answer of the container's data names its generation; requests for
// one entry carry the generation the list came from, so that an entry is never shown, played
// or downloaded under an index that now belongs to another hymn: the server answers 409 (or
// 412) and the list is loaded again.

export class CollectionChanged extends Error {
  constructor() {
    super("The collection changed on disk; the list has been loaded again.");
  }
}

let generation = "";
// The list's entity tag: asked again with it, the server says 304 while nothing changed.
let listTag = null;

async function listResponse(conditional) {
  const headers = conditional && listTag ? { "If-None-Match": listTag } : {};
  const response = await fetch("api/entries", { cache: "no-store", headers });
  if (response.status === 304) {
    return null;
  }
  if (!response.ok) {
    throw new Error(`The server could not list the collection (${response.status}).`);
  }
  generation = response.headers.get("X-Container-Generation") ?? "";
  listTag = response.headers.get("ETag");
  return response;
}

export async function fetchEntries() {
  return (await listResponse(false)).json();
}

// The list when it changed since it was last fetched, or null.
export async function fetchEntriesIfChanged() {
  const response = await listResponse(true);
  return response === null ? null : response.json();
}

// What check says of the container itself: its problems and, where it needs recovering, the
// advice and the command.
export async function fetchContainer() {
  const response = await fetch("api/container", { cache: "no-store" });
  if (!response.ok) {
    throw new Error(`The server could not say how the container is (${response.status}).`);
  }
  return response.json();
}

async function fetchEntryPart(url) {
  const response = await fetch(url);
  if (response.status === 409 || response.status === 412) {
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

// One entry of the newest generation, for a page that has no list of its own (the stage).
export async function fetchNewestEntry(index) {
  return (await fetchEntryPart(`api/entries/${encodeURIComponent(index)}`)).json();
}

export async function fetchRoll(index) {
  return (await fetchEntryPart(entryUrl(index, "/roll.svg"))).text();
}

export async function fetchMidi(index) {
  return (await fetchEntryPart(entryUrl(index, "/midi"))).arrayBuffer();
}

// The entry a link names after #; none when the hash is no valid percent-encoding.
export function addressedIndex() {
  try {
    return decodeURIComponent(location.hash.slice(1));
  } catch {
    return "";
  }
}
