// From one game to the next, from outside the program. A next game's start and its hero offer that
// reach the log in one write must not bring back the last game's hero statistics while the new
// ones are on their way; and a service whose statistics drip a byte a second must not keep the
// match report from leaving when the game ends. Run by tests/e2e/run.sh (Xvfb, a D-Bus session, a
// keyring).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import * as catalog from "../../tools/fixture-service/catalog.mjs";
import { gameScript } from "../../tools/gen-power-log/game-script.mjs";
import {
  accessibleNodes,
  binary,
  eventsOf,
  expectFreshPaint,
  findWindow,
  keepFailureEvidence,
  MAIN,
  Program,
  readableText,
  run,
  screenshot,
  waitFor,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

/** The least line count of `lines` whose events hold one that `match` accepts, and that event. */
async function firstEvent(lines, scratch, match) {
  const eventAt = async (count) => (await eventsOf(lines.slice(0, count).join("\n") + "\n", scratch)).find(match) ?? null;
  let [before, at] = [0, lines.length];
  while (before + 1 < at) {
    const mid = (before + at) >> 1;
    if (await eventAt(mid)) at = mid;
    else before = mid;
  }
  return { count: at, event: await eventAt(at) };
}

const offer = (e) => e.type === "heroes_offered";
const heroName = (id) => catalog.heroPick(id).name;

/** The hero boxes of window main as a reader meets them: each by its heading (name, best mark). */
const heroesShown = (nodes) => nodes.filter((n) => n.window === MAIN && n.role === "heading").map((n) => n.name);

/** Starts the program on `folders` and waits until its page listens for game events. */
async function startProgram(name, folders, localAppData) {
  const program = new Program(name, folders.env(localAppData));
  await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
  await waitForText("the idle pill", MAIN, /idle · not in match/i);
  await waitForFreshPaint(program, "main");
  return program;
}

describe("a next game whose start and hero offer come in one write", () => {
  const around = new GameSurroundings("next-game");
  const first = gameScript("1");
  const second = gameScript("2");
  const { folders, localAppData, powerLog, writer } = around.place({ lines: first.lines });
  let program;

  const heroRequests = () => around.fixture.requests.filter((r) => r.path === "/api/v1/hero_picks");

  before(() => around.open());
  after(() => around.close({ program, requestsFile: "next-game-fixture-requests.json" }));

  it("shows no hero that is not on offer while the new offer's statistics are held, then the new heroes", async () => {
    try {
      program = await startProgram("quillmoor-next-game", folders, localAppData);
      const { count: nextCount, event: nextOffer } = await firstEvent(second.lines, path.join(around.work, "second.log"), offer);
      const offeredNames = nextOffer.card_ids.map(heroName);

      // The first game, its strip shown, played to its end.
      await writer.writeUntil(first.stops.pick);
      const lastShown = await waitFor("the first game's heroes", async () => {
        const shown = heroesShown(await accessibleNodes());
        return shown.length === 4 ? shown : null;
      });
      const stale = lastShown.filter((h) => !offeredNames.some((name) => h.includes(name)));
      assert.ok(stale.length > 0, `the next game offers the heroes shown last (${lastShown}): nothing could show stale`);
      await writer.writeUntil(first.stops.end);
      await waitForText("the first game's match end", MAIN, /placement/i);

      const release = around.fixture.hold("/api/v1/hero_picks");
      try {
        const asked = heroRequests().length;
        fs.appendFileSync(powerLog, second.lines.slice(0, nextCount).join("\n") + "\n");
        // From the moment the match end gives way until the held request has come and the page
        // shows its loading pill, and once more after that, no look may find a hero on the page.
        const seenTooEarly = [];
        const look = async () => {
          const nodes = await accessibleNodes();
          const text = readableText(nodes, MAIN);
          const shown = /placement/i.test(text) ? [] : heroesShown(nodes);
          if (shown.length > 0) seenTooEarly.push(shown);
          return text;
        };
        await waitFor("the new offer's hero-picks request and the loading pill (or heroes)", async () => {
          const text = await look();
          return heroRequests().length > asked && (/loading stats…/i.test(text) || seenTooEarly.length > 0);
        });
        assert.deepEqual(seenTooEarly, [], `heroes showed before the new offer's statistics came (on offer: ${offeredNames})`);
        assert.equal(new URLSearchParams(heroRequests().at(-1).rawQuery).get("cards"), nextOffer.card_ids.join(","));
        await expectFreshPaint(program, MAIN, "next-game-1-loading", { pulse: true });
        await screenshot("next-game-1-loading");
        await look();
        assert.deepEqual(seenTooEarly, [], `heroes showed before the new offer's statistics came (on offer: ${offeredNames})`);
      } finally {
        release();
      }
      const shown = await waitFor("the new game's heroes", async () => {
        const shown = heroesShown(await accessibleNodes());
        return shown.length === offeredNames.length ? shown : null;
      });
      shown.forEach((h, i) => assert.ok(h.includes(offeredNames[i]), `hero ${i + 1} shows as ${h}, not ${offeredNames[i]}`));
      await expectFreshPaint(program, MAIN, "next-game-2-heroes");
      await screenshot("next-game-2-heroes");
    } catch (e) {
      await keepFailureEvidence("FAILED-next-game", e, program);
      throw e;
    }
  });
});

describe("statistics that drip a byte a second", () => {
  const around = new GameSurroundings("dripping");
  const script = gameScript("1");
  const { folders, localAppData, writer } = around.place({ lines: script.lines });
  let program;

  const requests = (p) => around.fixture.requests.filter((r) => r.path === p);
  const statisticsPaths = ["/api/v1/lobby", "/api/v1/hero_picks", "/api/v1/trinket_picks"];

  before(() => around.open());
  after(() => around.close({ program, requestsFile: "dripping-fixture-requests.json" }));

  it("leave the match report free to reach the service as the game ends", async () => {
    try {
      program = await startProgram("quillmoor-dripping", folders, localAppData);
      const token = around.fixture.token;
      const link = await run(binary, [`qlm://connect?token=${token}`], { env: folders.env(localAppData), timeout: 20_000 });
      assert.equal(link.code, 0, `the connect link's start ended with ${link.code}: ${link.stderr}`);
      await waitFor("web sync switched on", () => folders.readSettings()?.sync_enabled === true);
      for (const p of statisticsPaths) {
        const set = await fetch(`${around.fixture.url}/__fixture/override`, {
          method: "POST",
          body: JSON.stringify({ path: p, method: "GET", malformed: "dripping" }),
        });
        assert.equal(set.status, 200, await set.text());
      }

      // The lobby is asked again at every shop that brings a new card: the game is written in
      // steps, and each step's lobby request is left dripping when the next one goes out.
      await writer.writeUntil(script.stops.pick);
      await waitFor("the dripping hero-picks request", () => requests("/api/v1/hero_picks").length > 0);
      const over = await firstEvent(script.lines, path.join(around.work, "over.log"), (e) => e.type === "game_over");
      const steps = 12;
      let asked = 0;
      for (let i = 1; i <= steps; i++) {
        const count = script.stops.pick + Math.floor(((over.count - 1 - script.stops.pick) * i) / steps);
        await writer.writeUntil(count);
        const events = await eventsOf(script.lines.slice(0, count).join("\n") + "\n", path.join(around.work, "prefix.log"));
        const seen = new Set(events.filter((e) => e.type === "shop_changed").flatMap((e) => e.card_ids));
        if (!events.some((e) => e.type === "hero_picked") || seen.size === 0) continue;
        // One request per new lobby state once the page's quiet time has passed; or none, when the
        // engine's connections to the service are all taken by dripping replies.
        await waitFor(`a lobby request with the ${seen.size} cards seen, or every connection dripping`, () => {
          const lobby = requests("/api/v1/lobby");
          const dripping = around.fixture.requests.filter((r) => r.method === "GET" && !r.answered).length;
          return lobby.some((r) => (new URLSearchParams(r.rawQuery).get("cards") ?? "").split(",").length === seen.size) || dripping >= 6;
        });
        asked += 1;
      }
      assert.ok(asked >= 6, `only ${asked} lobby states: too few to fill the engine's connections`);

      const endedAt = Date.now();
      await writer.writeUntil(over.count);
      // The drips never end while the page keeps them: a report held behind them never comes.
      const report = await waitFor("the match report at the service", () => requests("/api/v1/matches")[0], { timeoutMs: 30_000 });
      console.log(`match report ${report.receivedAt - endedAt} ms after the game's end was written; ${requests("/api/v1/lobby").length} lobby requests had dripped`);
      assert.equal(report.headers.authorization, `Bearer ${token}`);
      // The lobby requests the page no longer needed were given up, not left to drip.
      await waitFor("every dripping lobby request given up", () => requests("/api/v1/lobby").every((r) => r.abandoned));
      assert.equal(requests("/api/v1/matches").length, 1, "one match report");
      await screenshot("dripping-match-end");
    } catch (e) {
      await keepFailureEvidence("FAILED-dripping", e, program);
      throw e;
    }
  });
});
