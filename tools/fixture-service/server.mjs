#!/usr/bin/env node
// Local stand-in for the statistics service and the two card-image services, for UI tests,
// end-to-end tests and the demo. One process answers all three at the addresses of
// overlay/deployment.fixture.json:
//
//   /api/v1/...                                 the service's web API
//   /card-data/api/v1/cards/<dbf>/image         the card-data service
//   /public-art/v1/render/latest/enUS/<size>/<id>.png, /public-art/v1/orig/<id>.png
//
// Test controls (not recorded, except the local-art pictures):
//   GET    /__fixture/requests[?path=<prefix>]   every request so far, oldest first; `answered` once its
//                                                 connection closed, `abandoned` if the client closed
//                                                 it before the answer was complete; `sentBytes`, how
//                                                 much of an endless, dripping or huge body went out
//   DELETE /__fixture/requests                   forget them
//   POST   /__fixture/override                   {path, prefix?, method?, withoutQueryKey?, status?,
//                                                 delayMs?, body?, times?, malformed?}: the answers to
//                                                 path (every path that starts with it, with prefix)
//                                                 and method (any, without), to requests whose query
//                                                 lacks withoutQueryKey when given, change; malformed
//                                                 is one of the modes listed at the top of
//                                                 malformed.mjs: wrong-types, missing-fields, nulls,
//                                                 long-list, deep-nesting, markup, many-keys,
//                                                 huge-name, not-json, empty, status-500, endless,
//                                                 dripping, huge, silent, redirect-loop, gzip-bomb
//                                                 (the paced ones, silent and redirect-loop on any
//                                                 path, pictures and POSTs too)
//   DELETE /__fixture/override                   drop every override
//   POST   /__fixture/hold                       {path}: every answer to path waits until released
//   POST   /__fixture/release                    {path}: lets the answers held for path go
//   POST   /__fixture/reset                      the overrides and the recorded requests go, and
//                                                 every held answer is let go
//   GET    /__fixture/catalog                    the heroes, trinkets, anomalies, pool and comps known here
//   GET    /__fixture/local-art/<name>.png       a picture standing for a file of the core's cache
//
// Usage: node server.mjs [--port 47831] [--host 127.0.0.1] [--token fixture-token]
//        (or QLM_FIXTURE_PORT, QLM_FIXTURE_TOKEN); --port 0 picks a free port. The address is
//        printed on the first line of stdout.
import { createServer } from "node:http";
import { pathToFileURL } from "node:url";
import * as catalog from "./catalog.mjs";
import { answerMalformed, modes as malformedModes, prepareMalformed } from "./malformed.mjs";
import { cardPicture } from "./png.mjs";

export const defaultPort = 47831;
export const defaultToken = "fixture-token";

const json = (res, status, value) => {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { "Content-Type": "application/json; charset=utf-8", "Content-Length": body.length });
  res.end(body);
};

const picture = (res, kind, key) => {
  const png = cardPicture(kind, key);
  res.writeHead(200, { "Content-Type": "image/png", "Content-Length": png.length, "Cache-Control": "no-store" });
  res.end(png);
};

const notFound = (res) => json(res, 404, { error: "not found" });

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on("data", (d) => parts.push(d));
    req.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
    req.on("error", reject);
  });
}

const idList = (params) => (params.get("cards") ?? "").split(",").filter((s) => s !== "");

const picturePaths = [
  /^\/api\/v1\/card_art\/[^/]+$/,
  /^\/card-data\/api\/v1\/cards\/\d+\/image$/,
  /^\/public-art\/v1\/render\/latest\/enUS\/[^/]+\/[^/]+\.png$/,
  /^\/public-art\/v1\/orig\/[^/]+\.png$/,
  /^\/__fixture\/local-art\/[^/]+\.png$/,
];
const isPicture = (path) => picturePaths.some((re) => re.test(path));

/**
 * The reply record of a statistics GET: null for a comp the catalogue does not know, undefined
 * for a path that is not one of them.
 */
function statistics(path, params) {
  if (path === "/api/v1/lobby") {
    const anomaly = params.get("anomaly_dbf");
    return catalog.lobbyData(idList(params), params.get("hero_card"), anomaly ? Number(anomaly) : null);
  }
  if (path === "/api/v1/hero_picks") return { heroes: idList(params).map(catalog.heroPick) };
  if (path === "/api/v1/trinket_picks") return { trinkets: idList(params).map(catalog.trinketPick) };
  let m = path.match(/^\/api\/v1\/comps\/([^/]+)$/);
  if (m) return catalog.compDetail(decodeURIComponent(m[1]));
  m = path.match(/^\/api\/v1\/cards\/(\d+)\/stats$/);
  if (m) return catalog.cardStats(Number(m[1]));
  return undefined;
}

/**
 * Starts the service; resolves to { url, port, close(), requests, token, hold(path) }. `hold(path)`
 * (in the same process only) keeps every answer to `path` back until the function it returns is
 * called: a view that waits for the service stays on screen as long as a test needs it.
 */
export function startFixtureService({ port = defaultPort, host = "127.0.0.1", token = defaultToken } = {}) {
  const requests = [];
  let overrides = [];
  const held = new Map();
  const releases = new Map();
  let seq = 0;

  function holdPath(p) {
    if (held.has(p)) return;
    let release;
    held.set(p, new Promise((done) => (release = done)));
    releases.set(p, release);
  }
  function releasePath(p) {
    held.delete(p);
    releases.get(p)?.();
    releases.delete(p);
  }

  function findOverride(method, path, query) {
    for (let i = overrides.length - 1; i >= 0; i--) {
      const o = overrides[i];
      if (o.method && o.method !== method) continue;
      if (o.prefix ? !path.startsWith(o.path) : o.path !== path) continue;
      if (o.withoutQueryKey !== undefined && query.has(o.withoutQueryKey)) continue;
      if (o.times !== undefined) {
        if (o.times <= 0) continue;
        o.times -= 1;
      }
      return o;
    }
    return null;
  }

  /** The control's JSON body with its `path`; undefined once a refusal is answered. */
  async function readPathBody(req, res, what) {
    let o;
    try {
      o = JSON.parse(await readBody(req));
    } catch {
      json(res, 400, { error: `${what} must be JSON` });
      return undefined;
    }
    if (typeof o?.path === "string") return o;
    json(res, 400, { error: `${what} needs a path` });
    return undefined;
  }

  async function control(req, res, url) {
    const path = url.pathname;
    if (path === "/__fixture/requests" && req.method === "GET") {
      const prefix = url.searchParams.get("path");
      return json(res, 200, prefix ? requests.filter((r) => r.path.startsWith(prefix)) : requests);
    }
    if (path === "/__fixture/requests" && req.method === "DELETE") {
      requests.length = 0;
      return json(res, 200, { ok: true });
    }
    if (path === "/__fixture/override" && req.method === "POST") {
      const o = await readPathBody(req, res, "override");
      if (!o) return;
      if (o.malformed !== undefined && !malformedModes.includes(o.malformed)) {
        return json(res, 400, { error: `malformed must be one of ${malformedModes.join(", ")}` });
      }
      await prepareMalformed(o.malformed);
      overrides.push(o);
      return json(res, 200, { ok: true, overrides: overrides.length });
    }
    if (path === "/__fixture/override" && req.method === "DELETE") {
      overrides = [];
      return json(res, 200, { ok: true });
    }
    if ((path === "/__fixture/hold" || path === "/__fixture/release") && req.method === "POST") {
      const o = await readPathBody(req, res, path.slice("/__fixture/".length));
      if (!o) return;
      if (path === "/__fixture/hold") holdPath(o.path);
      else releasePath(o.path);
      return json(res, 200, { ok: true });
    }
    if (path === "/__fixture/reset" && req.method === "POST") {
      overrides = [];
      requests.length = 0;
      for (const p of [...held.keys()]) releasePath(p);
      return json(res, 200, { ok: true });
    }
    if (path === "/__fixture/catalog" && req.method === "GET") {
      return json(res, 200, {
        heroes: catalog.heroes,
        trinkets: catalog.trinkets,
        anomalies: catalog.anomalies,
        pool: catalog.pool,
        comps: catalog.comps,
        token,
      });
    }
    return notFound(res);
  }

  function record(req, url, body) {
    const entry = {
      seq: ++seq,
      method: req.method,
      path: url.pathname,
      rawQuery: url.search.startsWith("?") ? url.search.slice(1) : url.search,
      target: req.url,
      headers: {
        authorization: req.headers.authorization ?? null,
        "content-type": req.headers["content-type"] ?? null,
        origin: req.headers.origin ?? null,
      },
      body,
      // When the request and its body had arrived (ms since the epoch).
      receivedAt: Date.now(),
    };
    try {
      entry.json = body === "" ? null : JSON.parse(body);
    } catch {
      entry.json = null;
    }
    return entry;
  }

  async function api(req, res, url) {
    const path = url.pathname;
    if (req.method === "POST" && (path === "/api/v1/lobby/state" || path === "/api/v1/matches")) {
      if (req.headers.authorization !== `Bearer ${token}`) return json(res, 401, { error: "invalid token" });
      return res.writeHead(204).end();
    }
    if (req.method !== "GET") return json(res, 405, { error: "method not allowed" });

    const reply = statistics(path, url.searchParams);
    if (reply !== undefined) return reply === null ? notFound(res) : json(res, 200, reply);
    let m = path.match(/^\/api\/v1\/card_art\/([^/]+)$/);
    if (m) return picture(res, "proxy", decodeURIComponent(m[1]));
    m = path.match(/^\/card-data\/api\/v1\/cards\/(\d+)\/image$/);
    if (m) return picture(res, "card-data", catalog.cardsByDbf.get(Number(m[1]))?.card_id ?? m[1]);
    m = path.match(/^\/public-art\/v1\/render\/latest\/enUS\/[^/]+\/([^/]+)\.png$/);
    if (m) return picture(res, "render", decodeURIComponent(m[1]));
    m = path.match(/^\/public-art\/v1\/orig\/([^/]+)\.png$/);
    if (m) return picture(res, "orig", decodeURIComponent(m[1]));
    m = path.match(/^\/__fixture\/local-art\/([^/]+)\.png$/);
    if (m) return picture(res, "local", decodeURIComponent(m[1]));

    if (path === "/account" || path === "/lobby/live") {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      return res.end(`<!doctype html><title>Quillmoor fixture</title><p>fixture page ${path}</p>`);
    }
    return notFound(res);
  }

  const server = createServer(async (req, res) => {
    // The pages live on another origin (the shell's scheme, or a test server).
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.setHeader("Access-Control-Max-Age", "0");
    try {
      const url = new URL(req.url, "http://fixture.invalid");
      const isControl = url.pathname.startsWith("/__fixture/") && !url.pathname.startsWith("/__fixture/local-art/");
      if (isControl) return await control(req, res, url);
      if (req.method === "OPTIONS") return res.writeHead(204).end();

      const body = await readBody(req);
      const entry = record(req, url, body);
      requests.push(entry);
      // Sent in full, or given up by the client.
      res.on("close", () => {
        entry.answered = true;
        if (!res.writableFinished) entry.abandoned = true;
      });
      await held.get(url.pathname);

      const o = findOverride(req.method, url.pathname, url.searchParams);
      if (o?.delayMs) await new Promise((r) => setTimeout(r, o.delayMs));
      if (o?.malformed) {
        const reply = statistics(url.pathname, url.searchParams) ?? null;
        return answerMalformed(res, o.malformed, reply, { picture: isPicture(url.pathname), tally: entry });
      }
      if (o?.status !== undefined && (o.status < 200 || o.status > 299 || o.body !== undefined)) {
        const payload = o.body === undefined ? JSON.stringify({ error: "fixture override" }) : typeof o.body === "string" ? o.body : JSON.stringify(o.body);
        res.writeHead(o.status, { "Content-Type": typeof o.body === "string" ? "text/plain" : "application/json" });
        return res.end(payload);
      }
      if (req.method === "POST" && (url.pathname === "/api/v1/lobby/state" || url.pathname === "/api/v1/matches")) {
        try {
          JSON.parse(body);
        } catch {
          return json(res, 400, { error: "body must be JSON" });
        }
      }
      return await api(req, res, url);
    } catch (e) {
      if (!res.headersSent) json(res, 500, { error: String(e?.message ?? e) });
      else res.end();
    }
  });

  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      const actual = server.address().port;
      resolve({
        url: `http://${host}:${actual}`,
        port: actual,
        token,
        requests,
        hold(path) {
          holdPath(path);
          return () => releasePath(path);
        },
        close: () =>
          new Promise((done) => {
            server.closeAllConnections?.();
            server.close(() => done());
          }),
      });
    });
  });
}

function parseArgs(argv, env) {
  const opts = {
    port: env.QLM_FIXTURE_PORT ? Number(env.QLM_FIXTURE_PORT) : defaultPort,
    token: env.QLM_FIXTURE_TOKEN || defaultToken,
    host: "127.0.0.1",
  };
  for (let i = 0; i < argv.length; i++) {
    const [flag, inline] = argv[i].split("=", 2);
    const value = () => (inline !== undefined ? inline : argv[++i]);
    if (flag === "--port") opts.port = Number(value());
    else if (flag === "--token") opts.token = value();
    else if (flag === "--host") opts.host = value();
    else if (flag === "--help" || flag === "-h") {
      console.log("usage: server.mjs [--port N] [--host ADDR] [--token TOKEN]");
      process.exit(0);
    } else {
      console.error(`unknown option: ${argv[i]}`);
      process.exit(2);
    }
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) {
    console.error("--port must be a number from 0 to 65535");
    process.exit(2);
  }
  return opts;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const opts = parseArgs(process.argv.slice(2), process.env);
  startFixtureService(opts).then(
    (svc) => {
      console.log(`fixture service listening on ${svc.url}`);
      const stop = () => svc.close().then(() => process.exit(0));
      process.on("SIGINT", stop);
      process.on("SIGTERM", stop);
    },
    (e) => {
      console.error(`fixture service: ${e.message}`);
      process.exit(1);
    },
  );
}
