#!/usr/bin/env node
// Figures of the program at rest, taken from outside it (run by tools/measure-idle.sh inside an
// Xvfb display and a D-Bus session). Not a test: it prints.
//
//  1. idle CPU: the CPU time the whole process tree (web processes included) uses over 30 s while
//     window main shows the idle pill, and again while it shows a game's lobby, as per cent of one
//     core, with the fresh paints the shell made meanwhile (its debug lines);
//  2. memory (RSS, PSS from /proc/*/smaps_rollup) of the tree with window main alone at the lobby,
//     and with windows main, comp and pool open;
//  3. the fresh paints one whole game costs, per window: from its first line to its match end,
//     its lines written in bursts, or one at a time `pace-ms` apart (the third argument).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startFixtureService } from "./fixture-service/server.mjs";
import { gameScript, LogWriter, powerLogPath, prepareGameFolder } from "./gen-power-log/game-script.mjs";
import { cpuSeconds, treeMemory } from "./lib/process-tree.mjs";
import {
  accessibleNodes,
  clickNode,
  COMP,
  findWindow,
  fixturePort,
  Folders,
  MAIN,
  POOL,
  Program,
  readableText,
  waitFor,
} from "../tests/e2e/lib/harness.mjs";

const idleSeconds = Number(process.argv[2] ?? 30);
const paceMs = Number(process.argv[3] ?? 0);
const work = fs.mkdtempSync(path.join(os.tmpdir(), "qlm-measure-idle-"));
const fixture = await startFixtureService({ port: fixturePort() });
const folders = new Folders(work);
const local = path.join(work, "local");
prepareGameFolder(local);
const program = new Program("measure-idle", folders.env(local));

/** The shell's fresh paints so far, per window label. */
function freshPaints() {
  const counts = {};
  for (const m of program.output().matchAll(/window (\w+): fresh paint/g)) counts[m[1]] = (counts[m[1]] ?? 0) + 1;
  return counts;
}

const paintsSince = (before) =>
  Object.entries(freshPaints())
    .map(([label, n]) => [label, n - (before[label] ?? 0)])
    .filter(([, n]) => n > 0)
    .map(([label, n]) => `${label} ${n}`)
    .join(", ") || "none";

/** Prints the tree's CPU use over `idleSeconds` as per cent of one core, and the fresh paints meanwhile. */
async function holdStill(what) {
  const paints = freshPaints();
  const before = cpuSeconds(program.child.pid);
  const t0 = process.hrtime.bigint();
  await sleep(idleSeconds * 1000);
  const after = cpuSeconds(program.child.pid);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  let total = 0;
  const parts = [];
  for (const [pid, { name, seconds }] of after) {
    const used = seconds - (before.get(pid)?.seconds ?? 0);
    total += used;
    parts.push(`${name} ${((100 * used) / wall).toFixed(1)} %`);
  }
  console.log(`${what}, ${wall.toFixed(0)} s: ${((100 * total) / wall).toFixed(1)} % of one core (${parts.join(", ")}); fresh paints: ${paintsSince(paints)}`);
}

try {
  await waitFor("the idle pill", async () => /idle · not in match/i.test(readableText(await accessibleNodes(), MAIN)));
  await sleep(3000); // start-up work settles
  await holdStill("idle pill");

  const script = gameScript("1");
  const writer = new LogWriter(powerLogPath(local), script.lines);
  const gameStart = freshPaints();
  await writer.writeUntil(script.stops.lobby, { paceMs });
  await waitFor("the lobby panel", async () => /viable comps/i.test(readableText(await accessibleNodes(), MAIN)), { timeoutMs: 60_000 });
  await sleep(3000);
  await holdStill("lobby");
  console.log(`window main alone (lobby):       ${treeMemory(program.child.pid)}`);
  await clickNode(MAIN, (n) => n.role === "push button" && n.name.includes("Top1"), "a viable comp");
  await waitFor("the comp window", () => findWindow(COMP));
  await clickNode(MAIN, (n) => n.role === "push button" && /^open minion pool/i.test(n.name), "the open-pool button");
  await waitFor("the pool window", () => findWindow(POOL));
  await sleep(3000); // the pictures load and the web process settles
  console.log(`windows main, comp and pool:     ${treeMemory(program.child.pid)}`);

  await writer.writeUntil(script.stops.end, { paceMs });
  writer.close();
  await waitFor("the match-end panel", async () => /tribes seen this game/i.test(readableText(await accessibleNodes(), MAIN)), { timeoutMs: 60_000 });
  await sleep(3000); // the last paints
  const written = paceMs > 0 ? `lines ${paceMs} ms apart` : "lines in bursts";
  console.log(`fresh paints over one game (${written}, comp and pool opened in the lobby): ${paintsSince(gameStart)}`);
} finally {
  await program.stop();
  await fixture.close();
  fs.rmSync(work, { recursive: true, force: true });
}
