// Replies of a misbehaving service, for the tests that make sure the page survives one: each mode
// turns the reply the fixture service would give into a broken or hostile one. The modes that
// keep the reply JSON work on its value; the others decide the whole response.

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
};

/** The modes that decide the whole response. */
export const responseModes = ["not-json", "empty", "endless", "status-500"];

export const modes = [...Object.keys(valueModes), ...responseModes];

const endlessElement = JSON.stringify({ card_id: "BG_ENDLESS", dbf_id: 1, name: "Endless", tribes: [] }) + ",";
const endlessChunk = Buffer.from(endlessElement.repeat(Math.ceil(65536 / endlessElement.length)));

/** How often the endless body writes its next 64 KiB: a steady 12.8 MB/s, as a fast line brings it. */
export const endlessChunkMs = 5;

/**
 * Answers `res` in `mode`, `reply` being what the service would have answered. The endless body
 * opens a list and writes elements at a steady pace until the connection ends. Not faster: a
 * reader that takes in what arrives (WebKit's network process does) would hold gigabytes of it
 * before the page has looked at its first megabytes.
 */
export function answerMalformed(res, mode, reply) {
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
  if (mode === "endless") {
    const key = isObject(reply) ? (Object.keys(reply)[0] ?? "list") : "list";
    res.writeHead(200, { "Content-Type": "application/json; charset=utf-8" });
    res.write(`{${JSON.stringify(key)}:[`);
    const timer = setInterval(() => {
      if (!res.writableNeedDrain) res.write(endlessChunk);
    }, endlessChunkMs);
    res.on("close", () => clearInterval(timer));
    return;
  }
  throw new Error(`unknown malformed mode ${mode}`);
}
