// Replies of a misbehaving service, for the tests that make sure the page survives one: each mode
// turns the reply the fixture service would give into a broken or hostile one. The modes that
// keep the reply JSON work on its value; the others decide the whole response. The names:
//
//   wrong-types     lists become texts, numbers objects, texts numbers
//   missing-fields  every object loses its first field
//   nulls           every text, number and truth value becomes null
//   long-list       the first list grows to 10,000 elements
//   deep-nesting    every field holds its value 100 lists deep
//   markup          every text carries markup that must never run
//   not-json        an HTML error page
//   empty           no body at all
//   status-500      an error status
//   endless         a body that never ends, 64 KiB every 5 ms
//   dripping        a body of one byte a second, for as long as the client stays
//   huge            200 MB announced in Content-Length, sent as fast as the client reads
//   silent          no answer at all: not even the status line, for as long as the client stays
//   redirect-loop   307 to the same address, every time
//   gzip-bomb       1 MB of gzip that inflates to 1 GiB of zeros (call prepareMalformed first)
//   many-keys       the first object of lists in the reply grows to 100,000 keys
//   huge-name       the first "name" text of the reply grows to 7.5 MB
//
// The paced modes, silent and redirect-loop suit any path and method: a statistics GET, a POST's
// answer, a card picture.
import { createGzip } from "node:zlib";
import { cardPicture } from "./png.mjs";

/** How many elements the long list has. */
export const longListLength = 10_000;
/** How deep the nested replies go. */
export const nestingDepth = 100;
/** What every text carries in the markup mode: none of it may ever run in a page. */
export const markup = `<script>window.__qlmInjected=1</script><img src=x onerror="window.__qlmInjected=1"><b>`;

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const mapObject = (o, fn) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, fn(v)]));

// Lists become texts, numbers objects and texts numbers.
function wrongTypes(v) {
  if (Array.isArray(v)) return "x";
  if (typeof v === "number") return { value: v };
  if (typeof v === "string") return v.length;
  return isObject(v) ? mapObject(v, wrongTypes) : v;
}

// Every object loses its first field.
function missingFields(v) {
  if (Array.isArray(v)) return v.map(missingFields);
  if (!isObject(v)) return v;
  return Object.fromEntries(Object.entries(v).slice(1).map(([k, x]) => [k, missingFields(x)]));
}

// Every text, number and truth value becomes null; lists and objects keep their shape.
function nulls(v) {
  if (Array.isArray(v)) return v.map(nulls);
  return isObject(v) ? mapObject(v, nulls) : null;
}

function withMarkup(v) {
  if (Array.isArray(v)) return v.map(withMarkup);
  if (typeof v === "string") return `${markup}${v}</b>`;
  return isObject(v) ? mapObject(v, withMarkup) : v;
}

// The copy `i` of a list element: ids and names get a suffix, so that every element stays distinct.
function copyOf(element, i) {
  if (typeof element === "string") return `${element}~${i}`;
  if (!isObject(element)) return element;
  const copy = { ...element };
  for (const key of ["card_id", "slug", "name"]) if (typeof copy[key] === "string") copy[key] += `~${i}`;
  if (typeof copy.dbf_id === "number") copy.dbf_id += i * 1_000_000;
  return copy;
}

/** How many keys the many-keys object has. */
export const manyKeys = 100_000;
/** How long the huge name is, in characters. */
export const hugeNameLength = 7.5 * 1024 * 1024;
/** What the gzip bomb inflates to. */
export const gzipBombBytes = 1024 * 1024 * 1024;

// A short copy of a list element: its first four fields, texts cut to 6 characters, lists empty,
// objects left out, so that `manyKeys` of them stay under the page's 8 MB (about 7.4 MB).
function shortCopy(element) {
  if (typeof element === "string") return element.slice(0, 6);
  if (!isObject(element)) return element;
  const copy = {};
  for (const [k, v] of Object.entries(element).slice(0, 4)) {
    if (typeof v === "string") copy[k] = v.slice(0, 6);
    else if (Array.isArray(v)) copy[k] = [];
    else if (!isObject(v)) copy[k] = v;
  }
  return copy;
}

// The first object whose values are lists, depth first in key order, grows to `manyKeys` keys,
// each holding a one-element list: a short copy of a first element of the original lists.
function manyKeysOf(reply) {
  let grown = false;
  const visit = (v) => {
    if (grown) return v;
    if (Array.isArray(v)) return v.map(visit);
    if (!isObject(v)) return v;
    const lists = Object.values(v).filter((x) => Array.isArray(x) && x.length > 0);
    if (lists.length > 0 && lists.length === Object.keys(v).length) {
      grown = true;
      return Object.fromEntries(Array.from({ length: manyKeys }, (_, i) => [String(i + 1), [shortCopy(lists[i % lists.length][0])]]));
    }
    return mapObject(v, visit);
  };
  return visit(reply);
}

// The first "name" text, depth first in key order, grows to `hugeNameLength` characters.
function hugeName(reply) {
  let grown = false;
  const visit = (v) => {
    if (grown) return v;
    if (Array.isArray(v)) return v.map(visit);
    if (!isObject(v)) return v;
    return Object.fromEntries(
      Object.entries(v).map(([k, x]) => {
        if (!grown && k === "name" && typeof x === "string") {
          grown = true;
          return [k, x.padEnd(hugeNameLength, "W")];
        }
        return [k, visit(x)];
      }),
    );
  };
  return visit(reply);
}

const grow = (list) => Array.from({ length: longListLength }, (_, i) => (i < list.length ? list[i] : copyOf(list[i % list.length], i)));

// The first non-empty list, depth first in key order, grows to `longListLength` elements; a reply
// without one becomes a list of that many copies of itself.
function longList(reply) {
  let grown = false;
  const visit = (v) => {
    if (grown) return v;
    if (Array.isArray(v)) {
      if (v.length > 0) {
        grown = true;
        return grow(v);
      }
      return v;
    }
    return isObject(v) ? mapObject(v, visit) : v;
  };
  const out = visit(reply);
  return grown ? out : grow([reply]);
}

// Every field of the reply holds its value `nestingDepth` lists deep.
function deepNesting(reply) {
  const nest = (v) => {
    for (let i = 0; i < nestingDepth; i++) v = [v];
    return v;
  };
  return isObject(reply) ? mapObject(reply, nest) : nest(reply);
}

/** The modes that change the reply's value (the body stays JSON). */
export const valueModes = {
  "wrong-types": wrongTypes,
  "missing-fields": missingFields,
  nulls,
  "long-list": longList,
  "deep-nesting": deepNesting,
  markup: withMarkup,
  "many-keys": manyKeysOf,
  "huge-name": hugeName,
};

/**
 * The modes that decide the whole response. The last three are about size and pace and suit any
 * path: a JSON reply, a POST's answer or a picture (then the body is a PNG that goes on).
 */
export const responseModes = ["not-json", "empty", "status-500", "endless", "dripping", "huge", "silent", "redirect-loop", "gzip-bomb"];

let gzipBomb = null;

/**
 * Makes what a mode needs before it answers: the gzip bomb is compressed once per process, which
 * takes a few seconds of one core.
 */
export function prepareMalformed(mode) {
  if (mode !== "gzip-bomb") return Promise.resolve();
  gzipBomb ??= new Promise((resolve, reject) => {
    const gzip = createGzip({ level: 9 });
    const parts = [];
    gzip.on("data", (d) => parts.push(d));
    gzip.on("end", () => resolve(Buffer.concat(parts)));
    gzip.on("error", reject);
    const zeros = Buffer.alloc(16 * 1024 * 1024);
    let left = gzipBombBytes / zeros.length;
    const write = () => {
      while (left > 0) {
        left -= 1;
        if (!gzip.write(zeros)) return gzip.once("drain", write);
      }
      gzip.end();
    };
    write();
  });
  return gzipBomb;
}

export const modes = [...Object.keys(valueModes), ...responseModes];

/** How often the endless body writes its next 64 KiB: a steady 12.8 MB/s, as a fast line brings it. */
export const endlessChunkMs = 5;
/** The dripping body's pace: one byte each this many milliseconds. */
export const drippingByteMs = 1000;
/** The huge body's size, announced in its Content-Length. */
export const hugeBytes = 200 * 1024 * 1024;

const endlessElement = JSON.stringify({ card_id: "BG_ENDLESS", dbf_id: 1, name: "Endless", tribes: [] }) + ",";
const jsonChunk = Buffer.from(endlessElement.repeat(Math.ceil(65536 / endlessElement.length)));

// A picture that never gets to its end: the real picture's header, then one image-data chunk of
// uncompressed deflate blocks. A decoder sees a valid picture whose data keeps coming (and, once
// its rows are full, data to ignore) rather than garbage it would give up on at once.
const pngStart = (() => {
  const header = cardPicture("proxy", "BG_ENDLESS").subarray(0, 33);
  const idat = Buffer.alloc(8);
  idat.writeUInt32BE(0x7fffffff, 0);
  idat.write("IDAT", 4, "latin1");
  return Buffer.concat([header, idat, Buffer.from([0x78, 0x01])]);
})();
const pngChunk = (() => {
  const size = 65535;
  const block = Buffer.alloc(5 + size);
  block.writeUInt16LE(size, 1);
  block.writeUInt16LE(~size & 0xffff, 3);
  return block;
})();

const bodyParts = (reply, picture) => {
  if (picture) return { contentType: "image/png", start: pngStart, chunk: pngChunk };
  const key = isObject(reply) ? (Object.keys(reply)[0] ?? "list") : "list";
  return { contentType: "application/json; charset=utf-8", start: Buffer.from(`{${JSON.stringify(key)}:[`), chunk: jsonChunk };
};

// Writes a part of the body and adds its size to `tally.sentBytes`: the tests wait until a client
// has been offered enough of a body, or has closed its connection.
function send(res, tally, part, last = false) {
  tally.sentBytes = (tally.sentBytes ?? 0) + part.length;
  return last ? res.end(part) : res.write(part);
}

// Endless: 64 KiB at a steady pace until the connection ends. Not faster: a reader that takes in
// what arrives (WebKit's network process does) would hold gigabytes before the page looked at it.
function endless(res, { start, chunk }, tally) {
  send(res, tally, start);
  const timer = setInterval(() => {
    if (!res.writableNeedDrain) send(res, tally, chunk);
  }, endlessChunkMs);
  res.on("close", () => clearInterval(timer));
}

// Dripping: the same bytes, one at a time, for as long as the client stays.
function dripping(res, { start, chunk }, tally) {
  let at = 0;
  const byte = (i) => (i < start.length ? start[i] : chunk[(i - start.length) % chunk.length]);
  const drip = () => send(res, tally, Buffer.from([byte(at++)]));
  drip();
  const timer = setInterval(drip, drippingByteMs);
  res.on("close", () => clearInterval(timer));
}

// Huge: `hugeBytes` as fast as the client takes them, never more than one chunk ahead of it.
function huge(res, { start, chunk }, tally) {
  let left = hugeBytes - start.length;
  const pump = () => {
    while (left > 0 && !res.destroyed) {
      const part = left >= chunk.length ? chunk : chunk.subarray(0, left);
      left -= part.length;
      if (left === 0) return send(res, tally, part, true);
      if (!send(res, tally, part)) return res.once("drain", pump);
    }
  };
  send(res, tally, start);
  pump();
}

const paced = { endless, dripping, huge };

/**
 * Answers `res` in `mode`, `reply` being what the service would have answered (null for a path
 * without statistics); `picture` says that the path is one of the card pictures. The paced modes
 * count what they have sent in `tally.sentBytes`.
 */
export function answerMalformed(res, mode, reply, { picture = false, tally = {} } = {}) {
  if (mode in valueModes) {
    const body = Buffer.from(JSON.stringify(valueModes[mode](reply)) ?? "null");
    res.writeHead(200, { "Content-Type": "application/json; charset=utf-8", "Content-Length": body.length });
    return res.end(body);
  }
  if (mode === "not-json") {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    return res.end("<!doctype html><title>502 Bad Gateway</title><h1>Bad Gateway</h1>");
  }
  if (mode === "empty") {
    res.writeHead(200, { "Content-Type": "application/json; charset=utf-8", "Content-Length": 0 });
    return res.end();
  }
  if (mode === "status-500") {
    const body = Buffer.from(JSON.stringify({ error: "internal server error" }));
    res.writeHead(500, { "Content-Type": "application/json; charset=utf-8", "Content-Length": body.length });
    return res.end(body);
  }
  if (mode === "silent") {
    // The request stays open until the client gives it up; nothing is ever written.
    return;
  }
  if (mode === "redirect-loop") {
    res.writeHead(307, { Location: res.req.url, "Content-Length": 0 });
    return res.end();
  }
  if (mode === "gzip-bomb") {
    if (!gzipBomb) throw new Error("gzip-bomb needs prepareMalformed first");
    return gzipBomb.then((bomb) => {
      res.writeHead(200, { "Content-Type": "application/json; charset=utf-8", "Content-Encoding": "gzip", "Content-Length": bomb.length });
      send(res, tally, bomb, true);
    });
  }
  if (mode in paced) {
    const parts = bodyParts(reply, picture);
    const headers = { "Content-Type": parts.contentType, "Cache-Control": "no-store" };
    if (mode === "huge") headers["Content-Length"] = hugeBytes;
    res.writeHead(200, headers);
    return paced[mode](res, parts, tally);
  }
  throw new Error(`unknown malformed mode ${mode}`);
}
