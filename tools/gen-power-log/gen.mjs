#!/usr/bin/env node
// Writes whole Battlegrounds games in the Power.log line format, deterministic for a seed.
//
//   node tools/gen-power-log/gen.mjs --size-mb 50 --seed 1 > out.log
//   node tools/gen-power-log/gen.mjs --games 2 --seed demo --out Power.log --pace-ms 5
//
// --games N      write N games (default 1 unless --size-mb is given)
// --size-mb X    write whole games until at least X MiB are written
// --seed S       number or text (default 1)
// --out PATH     write to PATH (created or truncated) instead of standard output
// --pace-ms N    with --out: write one line at a time, N ms apart, as the game client does
// --crlf         end lines with CR LF as some clients do
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { GameWriter } from "./game.mjs";
import { Rng, seedFrom } from "./rng.mjs";

const TICKS_PER_MS = 10000;

function usage(message) {
  process.stderr.write(`gen-power-log: ${message}\n` + "usage: gen.mjs [--games N | --size-mb X] [--seed S] [--out PATH [--pace-ms N]] [--crlf]\n");
  process.exit(2);
}

export function parseArgs(argv) {
  const opts = { games: null, sizeMb: null, seed: "1", out: null, paceMs: null, crlf: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) usage(`${arg} needs a value`);
      return argv[++i];
    };
    const number = (text, min) => {
      const n = Number(text);
      if (!Number.isFinite(n) || n < min) usage(`${arg}: not a number >= ${min}: ${text}`);
      return n;
    };
    switch (arg) {
      case "--games": opts.games = Math.floor(number(value(), 1)); break;
      case "--size-mb": opts.sizeMb = number(value(), 0); break;
      case "--seed": opts.seed = value(); break;
      case "--out": opts.out = value(); break;
      case "--pace-ms": opts.paceMs = number(value(), 0); break;
      case "--crlf": opts.crlf = true; break;
      case "-h":
      case "--help": usage("help"); break;
      default: usage(`unknown argument ${arg}`);
    }
  }
  if (opts.paceMs !== null && opts.out === null) usage("--pace-ms needs --out");
  if (opts.games === null && opts.sizeMb === null) opts.games = 1;
  return opts;
}

// Yields the lines of each game in turn (without line ends), stopping after `games` games or
// once `sizeBytes` bytes are reached at the end of a game.
export function* generateGames({ seed, games = null, sizeBytes = null, eolBytes = 1 }) {
  const rng = new Rng(seedFrom(String(seed)));
  let ticks = rng.int(0, 23 * 3600 * 1000) * TICKS_PER_MS;
  let written = 0;
  for (let n = 0; games === null || n < games; n++) {
    if (games === null && written >= sizeBytes) break;
    const lines = [];
    const game = new GameWriter(rng, lines, ticks, n);
    game.write();
    ticks = game.t + rng.int(20000, 90000) * TICKS_PER_MS;
    for (const l of lines) written += Buffer.byteLength(l) + eolBytes;
    yield lines;
  }
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const eol = opts.crlf ? "\r\n" : "\n";
  const games = generateGames({
    seed: opts.seed,
    games: opts.games,
    sizeBytes: opts.sizeMb === null ? null : opts.sizeMb * 1024 * 1024,
    eolBytes: eol.length,
  });

  if (opts.out !== null && opts.paceMs !== null) {
    const fd = fs.openSync(opts.out, "w");
    for (const lines of games) {
      for (const l of lines) {
        fs.writeSync(fd, l + eol);
        if (opts.paceMs > 0) await sleep(opts.paceMs);
      }
    }
    fs.closeSync(fd);
    return;
  }

  const stream = opts.out !== null ? fs.createWriteStream(opts.out) : process.stdout;
  for (const lines of games) {
    if (!stream.write(lines.join(eol) + eol)) await new Promise((resolve) => stream.once("drain", resolve));
  }
  if (opts.out !== null) await new Promise((resolve, reject) => stream.end((err) => (err ? reject(err) : resolve())));
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  main().catch((err) => {
    process.stderr.write(`gen-power-log: ${err.stack || err}\n`);
    process.exit(1);
  });
}
