// The page's folding against the table of cases that the C++ folding runs too.
// Usage: node text_folding_test.mjs FOLD_JS FOLDING_TABLE_JS CASES_TSV
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

const [foldFile, tableFile, casesFile] = process.argv.slice(2);

// fold.js imports the table from beside itself, as the server serves them.
async function loadFold() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "hymnes-fold-"));
  fs.copyFileSync(foldFile, path.join(folder, "fold.js"));
  fs.copyFileSync(tableFile, path.join(folder, "folding_table.js"));
  try {
    return await import(pathToFileURL(path.join(folder, "fold.js")));
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// A field in bytes, \xNN, \u{HHHH} and \\ written out, decoded as a browser decodes UTF-8.
function unescape(field) {
  const bytes = [];
  for (let i = 0; i < field.length; i++) {
    if (field[i] === "\\" && field[i + 1] === "x") {
      bytes.push(parseInt(field.slice(i + 2, i + 4), 16));
      i += 3;
    } else if (field[i] === "\\" && field[i + 1] === "u") {
      const close = field.indexOf("}", i);
      const code = parseInt(field.slice(i + 3, close), 16);
      bytes.push(...Buffer.from(String.fromCodePoint(code)));
      i = close;
    } else {
      if (field[i] === "\\") {
        i++;
      }
      bytes.push(...Buffer.from(String.fromCodePoint(field.codePointAt(i))));
      if (field.codePointAt(i) > 0xffff) {
        i++;
      }
    }
  }
  return new TextDecoder("utf-8").decode(Uint8Array.from(bytes));
}

test("the page folds the table of cases as the server does", async () => {
  const { fold } = await loadFold();
  const rows = fs
    .readFileSync(casesFile, "utf8")
    .split("\n")
    .filter((line) => line.includes("\t") && !line.startsWith("#"));
  assert.ok(rows.length > 0);
  for (const row of rows) {
    const [text, folded] = row.split("\t");
    assert.equal(fold(unescape(text)), unescape(folded), row);
  }
});

test("a query's words are folded and split on white space", async () => {
  const { matches, queryWords } = await loadFold();
  assert.deepEqual(queryWords("  Cântări\u00a0ŁÓDŹ "), ["cantari", "lodz"]);
  assert.equal(matches("cantari de lodz", queryWords("Lódz CÂNT")), true);
  assert.equal(matches("cantari", queryWords("cantari lodz")), false);
});
