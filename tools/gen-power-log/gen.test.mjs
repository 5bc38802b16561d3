// node --test tools/gen-power-log/
// The event check runs when a built power_log_events is found (QLM_POWER_LOG_EVENTS, or one of
// the repository's build folders); it is skipped otherwise.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const gen = path.join(here, "gen.mjs");

function run(args) {
  return execFileSync("node", [gen, ...args], { maxBuffer: 1 << 30 });
}

function lines(buf) {
  const text = new TextDecoder("utf-8", { fatal: true }).decode(buf);
  assert.ok(text.endsWith("\n"));
  return text.slice(0, -1).split("\n");
}

const twoGames = run(["--games", "2", "--seed", "7"]);
const twoGameLines = lines(twoGames);

test("the same seed writes the same bytes; another seed writes another log", () => {
  assert.ok(run(["--games", "2", "--seed", "7"]).equals(twoGames));
  assert.ok(!run(["--games", "2", "--seed", "8"]).equals(twoGames));
  assert.ok(run(["--games", "1", "--seed", "demo"]).equals(run(["--games", "1", "--seed", "demo"])));
});

test("every line has the client's prefix and the clock never runs backwards within a day", () => {
  const prefix = /^D (\d\d):(\d\d):(\d\d)\.(\d{7}) [A-Za-z]+\.[A-Za-z]+\(\) - /;
  let last = -1;
  for (const l of twoGameLines) {
    const m = prefix.exec(l);
    assert.ok(m, `bad line: ${l}`);
    const t = ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1e7 + Number(m[4]);
    const wrapped = last > 23 * 3600e7 && t < 3600e7;
    assert.ok(t >= last || wrapped, `clock ran back at: ${l}`);
    last = t;
  }
});

test("--games writes whole games: each opens with CREATE_GAME and ends at FINAL_GAMEOVER", () => {
  const gs = twoGameLines.filter((l) => l.includes("GameState.DebugPrintPower() - "));
  const starts = gs.filter((l) => l.endsWith("GameState.DebugPrintPower() - CREATE_GAME"));
  const ends = gs.filter((l) => l.includes("TAG_CHANGE Entity=GameEntity tag=STEP value=FINAL_GAMEOVER "));
  assert.equal(starts.length, 2);
  assert.equal(ends.length, 2);
  const lastGs = gs.lastIndexOf(ends[1]);
  assert.ok(gs.slice(lastGs + 1).every((l) => !l.includes("TAG_CHANGE Entity=[")), "nothing of the game after its end");
});

test("--size-mb stops after the game that reaches the size", () => {
  const buf = run(["--size-mb", "3", "--seed", "3"]);
  assert.ok(buf.length >= 3 * 1024 * 1024);
  const text = buf.toString("utf8");
  const lastStart = text.lastIndexOf("GameState.DebugPrintPower() - CREATE_GAME");
  const lineStart = text.lastIndexOf("\n", lastStart) + 1;
  assert.ok(lineStart < 3 * 1024 * 1024, "the last game was started before the size was reached");
});

test("--crlf ends every line with CR LF", () => {
  const text = run(["--games", "1", "--seed", "7", "--crlf"]).toString("utf8");
  assert.equal(text.split("\r\n").length - 1, text.split("\n").length - 1);
  assert.equal(text.replaceAll("\r\n", "\n"), twoGames.toString("utf8").slice(0, text.replaceAll("\r\n", "\n").length));
});

// Every pick names a card of the offer it answers, after any reroll of that offer.
test("choices sent name a card of the offer they answer", () => {
  const card = (l) => /cardId=(\S*) /.exec(l)[1];
  const bracketId = (l) => /\bid=(\d+) /.exec(l)[1];
  let offer = new Map(); // entity id -> card id
  let picks = 0;
  for (const l of twoGameLines) {
    if (l.includes("GameState.DebugPrintEntityChoices() - id=")) offer = new Map();
    else if (l.includes("GameState.DebugPrintEntityChoices() -   Entities[")) offer.set(bracketId(l), card(l));
    else if (l.includes("GameState.DebugPrintPower()") && l.includes("CHANGE_ENTITY - Updating Entity=[")) {
      const id = bracketId(l);
      if (offer.has(id)) offer.set(id, /\] CardID=(\S+)/.exec(l)[1]);
    } else if (l.includes("m_chosenEntities[0]=")) {
      assert.equal(offer.get(bracketId(l)), card(l), l);
      picks++;
    }
  }
  assert.ok(picks >= 2);
});

// The live lines (not the echo, which lags) always show an entity with its current card.
test("brackets name the card each entity holds at that moment", () => {
  const cards = new Map();
  let checked = 0;
  for (const l of twoGameLines) {
    if (l.includes("PowerTaskList.")) continue;
    if (l.endsWith("- CREATE_GAME")) cards.clear(); // ids start over with each game
    let m;
    if ((m = /FULL_ENTITY - Creating ID=(\d+) CardID=(\S+)/.exec(l))) cards.set(m[1], m[2]);
    for (const b of l.matchAll(/\[entityName=[^\]]*? id=(\d+) zone=\w+ zonePos=\d+ cardId=(\S*) player=\d+\]/g)) {
      if (b[2] !== "" && cards.has(b[1])) {
        assert.equal(b[2], cards.get(b[1]), l);
        checked++;
      }
    }
    if ((m = /(?:CHANGE|SHOW)_ENTITY - Updating Entity=(?:\[[^\]]*? id=)?(\d+).*CardID=(\S+)/.exec(l))) cards.set(m[1], m[2]);
  }
  assert.ok(checked > 1000);
});

test("--pace-ms writes the same lines to --out, one at a time", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "gen-power-log-"));
  const file = path.join(dir, "Power.log");
  execFileSync("node", [gen, "--games", "1", "--seed", "7", "--out", path.join(dir, "whole.log")]);
  const whole = fs.readFileSync(path.join(dir, "whole.log"));
  assert.ok(whole.equals(run(["--games", "1", "--seed", "7"])));

  // While a paced writer runs, the file is always a prefix of the whole log, cut at a line end.
  const child = spawn("node", [gen, "--games", "1", "--seed", "7", "--out", file, "--pace-ms", "2"]);
  try {
    let seen = 0;
    for (let tries = 0; tries < 200 && seen < 3; tries++) {
      await new Promise((r) => setTimeout(r, 25));
      const part = fs.existsSync(file) ? fs.readFileSync(file) : Buffer.alloc(0);
      if (part.length === 0) continue;
      assert.ok(whole.subarray(0, part.length).equals(part));
      assert.equal(part[part.length - 1], 0x0a);
      seen++;
    }
    assert.equal(seen, 3, "the paced writer wrote nothing");
  } finally {
    child.kill();
  }
  fs.rmSync(dir, { recursive: true, force: true });
});

function findEventsTool() {
  const candidates = [
    process.env.QLM_POWER_LOG_EVENTS,
    ...["build", "build-bench", "build-fuzz"].map((b) => path.join(root, b, "overlay/parser/power_log_events")),
  ].filter(Boolean);
  return candidates.find((p) => fs.existsSync(p));
}

test("the parser finds every kind of event in generated games", (t) => {
  const tool = findEventsTool();
  if (!tool) {
    t.skip("power_log_events is not built");
    return;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "gen-power-log-"));
  const file = path.join(dir, "games.log");
  fs.writeFileSync(file, run(["--games", "3", "--seed", "11"]));
  const events = execFileSync(tool, [file]).toString("utf8").trim().split("\n").map((l) => JSON.parse(l));
  fs.rmSync(dir, { recursive: true, force: true });

  // Each game on its own holds every kind of event (the first one an anomaly too).
  const games = [];
  for (const e of events) {
    if (e.type === "game_start") games.push([]);
    games[games.length - 1].push(e);
  }
  assert.equal(games.length, 3);
  games.forEach((game, n) => {
    const types = new Set(game.map((e) => e.type));
    for (const type of ["game_start", "heroes_offered", "hero_picked", "choices_offered", "choices_closed", "tech_level", "shop_changed", "owned_changed", "counter_changed", "game_over"]) {
      assert.ok(types.has(type), `game ${n}: no ${type} event`);
    }
    if (n === 0) assert.ok(types.has("anomaly"), "game 0: no anomaly");
    const kinds = new Set(game.filter((e) => e.type === "counter_changed").map((e) => e.kind));
    assert.equal(kinds.size, 6, `game ${n}: counters ${[...kinds]}`);
    assert.equal(game.filter((e) => e.type === "hero_picked").length, 1);
  });
  // A reroll republishes the offer with one card changed in place.
  const offers = events.filter((e) => e.type === "heroes_offered");
  assert.ok(offers.some((o, i) => i > 0 && o.card_ids.filter((c, j) => c !== offers[i - 1].card_ids[j]).length === 1));
});
