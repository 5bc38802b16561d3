#!/usr/bin/env node
// Plays one generated Battlegrounds game into a Power.log for the demo: one line at a time,
// --pace-ms apart, holding --hold-ms at each moment worth a look (the hero offer, the lobby, the
// trinket offer, the match end). With --shots DIR it saves a screenshot of the screen at each of
// those moments (ImageMagick's import).
//
//   node tools/demo/play-game.mjs --out PATH [--seed S] [--pace-ms 1] [--hold-ms 8000] [--shots DIR]
import { execFile } from "node:child_process";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";
import { gameScript, LogWriter } from "../gen-power-log/game-script.mjs";

const opts = { out: null, seed: "1", paceMs: 1, holdMs: 8000, shots: null };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const value = () => argv[++i];
  switch (argv[i]) {
    case "--out": opts.out = value(); break;
    case "--seed": opts.seed = value(); break;
    case "--pace-ms": opts.paceMs = Number(value()); break;
    case "--hold-ms": opts.holdMs = Number(value()); break;
    case "--shots": opts.shots = value(); break;
    default:
      console.error(`play-game: unknown argument ${argv[i]}`);
      process.exit(2);
  }
}
if (!opts.out) {
  console.error("usage: play-game.mjs --out PATH [--seed S] [--pace-ms N] [--hold-ms N] [--shots DIR]");
  process.exit(2);
}

const { lines, stops } = gameScript(opts.seed);
const writer = new LogWriter(opts.out, lines);
const moments = [
  ["hero-pick", stops.pick, "the hero offer is open: statistics of the four heroes"],
  ["lobby", stops.lobby, "the lobby: tribes, anomaly, counters and the viable comps"],
  ["trinket-offer", stops.trinket, "a trinket offer is open over the lobby"],
  ["match-end", stops.end, "the game is over: placement and tribes"],
];

const shoot = async (name) => {
  const file = path.join(opts.shots, `${name}.png`);
  await promisify(execFile)("import", ["-window", "root", file]);
  console.log(`demo: saved ${file}`);
};

let n = 0;
if (opts.shots) await shoot(`${n++}-idle`);
for (const [name, stop, what] of moments) {
  if (stop <= writer.written) continue;
  await writer.writeUntil(stop, { paceMs: opts.paceMs });
  console.log(`demo: ${what}`);
  if (opts.shots) {
    await sleep(Math.min(2000, opts.holdMs)); // the page's requests and paint
    await shoot(`${n++}-${name}`);
    await sleep(Math.max(0, opts.holdMs - 2000));
  } else {
    await sleep(opts.holdMs);
  }
}
writer.close();
