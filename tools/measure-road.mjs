#!/usr/bin/env node
// Figures of the whole road, taken from outside the program as the end-to-end tests see it (run
// by tools/measure-road.sh inside an Xvfb display and a D-Bus session). Not a test: it prints.
//
//  1. start to first paint: from spawning the program to the first drawn pixel of window main
//     (screen grabs of the window, back to back), and to the page's first script run (the
//     shell's debug line);
//  2. resident and proportional memory (RSS, PSS) of the whole process tree, web processes
//     included, with windows main, comp and pool open;
//  3. a line written to Power.log -> the page's reaction at the fixture service: the hero-picks
//     request that the page sends as soon as a hero offer reaches it, and the lobby-state push
//     (500 ms after the last change) and lobby request (400 ms after) for a shop with a new card.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { setTimeout as sleep } from "node:timers/promises";
import { startFixtureService } from "./fixture-service/server.mjs";
import { gameScript, LogWriter, powerLogPath, prepareGameFolder } from "./gen-power-log/game-script.mjs";
import { treeMemory } from "./lib/process-tree.mjs";
import {
  accessibleNodes,
  binary,
  clickNode,
  COMP,
  eventsOf,
  findWindow,
  fixturePort,
  Folders,
  MAIN,
  POOL,
  Program,
  readableText,
  run,
  waitFor,
} from "../tests/e2e/lib/harness.mjs";

const startRuns = Number(process.argv[2] ?? 5);
const work = fs.mkdtempSync(path.join(os.tmpdir(), "qlm-measure-"));
const fixture = await startFixtureService({ port: fixturePort() });
const arrivals = fixture.requests;
// Every request the service receives, stamped on arrival.
arrivals.push = function (...entries) {
  for (const e of entries) e.at = performance.now();
  return Array.prototype.push.apply(this, entries);
};

const stats = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const mid = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return `median ${mid.toFixed(0)} ms, min ${v[0].toFixed(0)}, max ${v.at(-1).toFixed(0)} (n=${v.length})`;
};

async function brightest(windowId) {
  const { code, stdout } = await run("import", ["-silent", "-window", windowId, "-format", "%[fx:maxima]", "info:"]);
  return code === 0 ? Number(stdout) : 0;
}

function freshRun(name) {
  const root = path.join(work, name);
  const folders = new Folders(root);
  const local = path.join(root, "local");
  prepareGameFolder(local);
  return { folders, local };
}

// ---- 1. start to first paint ------------------------------------------------------------
const paints = [];
const scripts = [];
for (let i = 0; i < startRuns; i++) {
  const { folders, local } = freshRun(`start-${i}`);
  const startedUs = Date.now() * 1000;
  const t0 = performance.now();
  const program = new Program(`measure-start-${i}`, folders.env(local));
  const id = await waitFor("window main", () => findWindow(MAIN), { intervalMs: 2 });
  await waitFor("a drawn pixel in window main", async () => (await brightest(id)) > 0.2, { intervalMs: 0 });
  paints.push(performance.now() - t0);
  const ran = program.output().match(/page script ran: window main at (\d+) us/);
  if (ran) scripts.push((Number(ran[1]) - startedUs) / 1000);
  await program.stop();
}

console.log(`start to first paint of window main:           ${stats(paints)}`);
if (scripts.length) console.log(`start to the page's first script:              ${stats(scripts)}`);

// ---- 2 and 3: one game, web sync connected ------------------------------------------------
const { folders, local } = freshRun("road");
const program = new Program("measure-road", folders.env(local));
await waitFor("the idle pill", async () => /idle · not in match/i.test(readableText(await accessibleNodes(), MAIN)));
await sleep(500);
await run(binary, [`qlm://connect?token=${fixture.token}`], { env: folders.env(local) });
await waitFor("web sync on", () => folders.readSettings()?.sync_enabled === true);

const script = gameScript("1");
const writer = new LogWriter(powerLogPath(local), script.lines);
const scratch = path.join(work, "prefix.log");
const eventsUpTo = (n) => eventsOf(script.lines.slice(0, n).join("\n") + "\n", scratch);

/** The shortest prefix of the game whose events satisfy `enough`. */
async function firstPrefix(lo, hi, enough) {
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (enough(await eventsUpTo(mid))) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** Writes everything before line `at`, lets the program settle, then line `at` alone. */
async function writeOneLine(at) {
  await writer.writeUntil(at - 1);
  await sleep(1200);
  const seq = arrivals.length;
  await writer.writeUntil(at);
  return { t: performance.now(), seq };
}

const heroOffers = [];
const trinketOffers = [];
const offers = (await eventsUpTo(script.stops.pick)).filter((e) => e.type === "heroes_offered").length;
for (let k = 1; k <= offers; k++) {
  const at = await firstPrefix(writer.written + 1, script.stops.pick, (ev) => ev.filter((e) => e.type === "heroes_offered").length >= k);
  const w = await writeOneLine(at);
  const r = await waitFor("the hero-picks request", () => arrivals.slice(w.seq).find((r) => r.path === "/api/v1/hero_picks"));
  heroOffers.push(r.at - w.t);
}
await writer.writeUntil(script.stops.pick);

// Shops that bring an unseen card: each changes the lobby state the page pushes.
function shopsWithNewCards(events) {
  const seen = new Set();
  const out = [];
  for (const e of events) {
    if (e.type === "game_start") seen.clear();
    if (e.type !== "shop_changed") continue;
    const fresh = e.card_ids.filter((id) => !seen.has(id));
    fresh.forEach((id) => seen.add(id));
    if (fresh.length > 0) out.push({ id: fresh[0], nth: out.length + 1 });
  }
  return out;
}
const pushes = [];
const lobbyGets = [];
const newCards = shopsWithNewCards(await eventsUpTo(script.stops.lobby));
const every = Math.max(1, Math.floor(newCards.length / 8));
const picks = newCards.filter((_, i) => i >= 2 && i % every === 0).slice(0, 8);
for (const card of picks) {
  const at = await firstPrefix(writer.written + 1, script.stops.lobby, (ev) => shopsWithNewCards(ev).length >= card.nth);
  const w = await writeOneLine(at);
  const push = await waitFor("the lobby-state push", () =>
    arrivals.slice(w.seq).find((r) => r.path === "/api/v1/lobby/state" && r.json?.cards?.includes(card.id)),
  );
  pushes.push(push.at - w.t);
  const get = arrivals.slice(w.seq).find((r) => r.path === "/api/v1/lobby" && r.rawQuery.includes(encodeURIComponent(card.id)));
  if (get) lobbyGets.push(get.at - w.t);
}

// The trinket offer is asked of the service at once too.
const offered = (ev) => ev.some((e) => e.type === "choices_offered");
const trinketAt = await firstPrefix(writer.written + 1, script.stops.trinket, offered);
if (offered(await eventsUpTo(trinketAt))) {
  const w = await writeOneLine(trinketAt);
  const r = await waitFor("the trinket-picks request", () => arrivals.slice(w.seq).find((r) => r.path === "/api/v1/trinket_picks"));
  trinketOffers.push(r.at - w.t);
  const closed = (ev) => ev.some((e) => e.type === "choices_closed");
  await writer.writeUntil(await firstPrefix(writer.written + 1, script.stops.end, closed));
}

console.log(`line -> hero-picks request (page got event):    ${stats(heroOffers)}`);
if (trinketOffers.length) console.log(`line -> trinket-picks request (page got event): ${stats(trinketOffers)}`);
if (lobbyGets.length) console.log(`line -> lobby request (400 ms quiet time):      ${stats(lobbyGets)}`);
console.log(`line -> lobby-state push (500 ms quiet time):   ${stats(pushes)}`);

// Windows main, comp and pool open, then the memory of the whole tree.
await waitFor("the lobby panel", async () => /viable comps/i.test(readableText(await accessibleNodes(), MAIN)));
const open = ["main"];
try {
  await clickNode(MAIN, (n) => n.role === "push button" && n.name.includes("Top1"), "a viable comp");
  await waitFor("the comp window", () => findWindow(COMP));
  open.push("comp");
  await clickNode(MAIN, (n) => n.role === "push button" && /^open minion pool/i.test(n.name), "the open-pool button");
  await waitFor("the pool window", () => findWindow(POOL));
  open.push("pool");
} catch (e) {
  console.error(`measure-road: ${e.message}`);
}
await sleep(3000); // the pictures load and the web process settles
console.log(`windows ${open.join(", ")} open: ${treeMemory(program.child.pid)}`);
writer.close();
await program.stop();
await fixture.close();
fs.rmSync(work, { recursive: true, force: true });
