// A service that answers malformed statistics, one endpoint at a time, while the real program
// follows a whole game: the hero pick, the lobby, the trinket offer, a comp opened from the lobby,
// the minion pool with a card's statistics, and the match end. Each view shows its data or its
// failure state, the game is followed to its end and the match report is sent. Run by
// tests/e2e/run.sh, one program per broken endpoint.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import * as catalog from "../../tools/fixture-service/catalog.mjs";
import { gameScript } from "../../tools/gen-power-log/game-script.mjs";
import {
  accessibleNodes,
  clickNode,
  COMP,
  findWindow,
  keepFailureEvidence,
  MAIN,
  paintEvents,
  pointTo,
  POOL,
  Program,
  readableText,
  run,
  screenshot,
  waitFor,
  waitForFreshPaint,
  waitForHeroBoxes,
  waitForText,
} from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

// Each endpoint broken in a way of its own (the modes of tools/fixture-service/malformed.mjs).
const breakages = [
  { name: "hero-picks", override: { path: "/api/v1/hero_picks", malformed: "wrong-types" } },
  { name: "lobby", override: { path: "/api/v1/lobby", malformed: "nulls" } },
  { name: "trinket-picks", override: { path: "/api/v1/trinket_picks", malformed: "wrong-types" } },
  { name: "comp", override: { path: "/api/v1/comps/", prefix: true, malformed: "endless" } },
  { name: "card-stats", override: { path: "/api/v1/cards/", prefix: true, malformed: "deep-nesting" } },
];

/** The centre of the first object of window `title` that `match` accepts, once it is laid out. */
async function centreOf(title, match, what) {
  const node = await waitFor(what, async () => (await accessibleNodes()).find((n) => n.window === title && match(n) && n.w > 0 && n.h > 0));
  return { x: Math.round(node.x + node.w / 2), y: Math.round(node.y + node.h / 2), node };
}

describe("a service answering malformed statistics", () => {
  const around = new GameSurroundings("malformed");
  const script = gameScript("1");
  let facts;
  let program;

  const requests = (p) => around.fixture.requests.filter((r) => r.path === p || (p.endsWith("/") && r.path.startsWith(p)));

  before(async () => {
    await around.open();
    facts = await around.factsOf(script);
  });

  after(async () => {
    await around.close({ program, requestsFile: "malformed-fixture-requests.json" });
  });

  for (const { name, override } of breakages) {
    const broken = (p) => (override.prefix ? p.startsWith(override.path) : p === override.path);

    it(`${name} broken (${override.malformed}): the views show their data or their failure state, and the match is reported`, async () => {
      const { folders, localAppData, writer } = around.place({ sub: name, lines: script.lines });
      // Web sync on with the fixture's token, so that the match end sends its report.
      fs.mkdirSync(path.dirname(folders.settingsFile), { recursive: true });
      fs.writeFileSync(folders.settingsFile, JSON.stringify({ overlay_token: around.fixture.token, sync_enabled: true }));
      await around.control("/__fixture/reset", { method: "POST" });
      await around.control("/__fixture/override", { method: "POST", body: JSON.stringify(override) });
      let step = "start";
      try {
        program = new Program(`malformed-${name}`, folders.env(localAppData));
        await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
        await waitForText("the idle pill", MAIN, /idle · not in match/i);
        // The page's game-event listener is in place once its first view has drawn.
        await waitForFreshPaint(program, "main");

        step = "hero pick";
        await writer.writeUntil(script.stops.pick);
        await waitFor("the hero-picks request", () => requests("/api/v1/hero_picks").length > 0);
        if (broken("/api/v1/hero_picks")) {
          // A malformed reply is a failed request: the pill says so, and it is asked again.
          await waitForText("the pill that says the statistics are unreachable", MAIN, /stats unreachable — retrying/i);
        } else {
          await waitForHeroBoxes(facts.offered.length);
        }

        step = "lobby";
        await writer.writeUntil(script.stops.lobby);
        await waitFor("the lobby request", () => requests("/api/v1/lobby").length > 0);
        if (broken("/api/v1/lobby")) {
          await waitFor("the broken lobby replies", () => requests("/api/v1/lobby").every((r) => r.answered));
          // The lobby panel without lobby data: its header and titles, no tribe, no comp, no pool.
          const nodes = (await accessibleNodes()).filter((n) => n.window === MAIN);
          assert.match(readableText(nodes, MAIN), /tribes in lobby/i);
          assert.ok(nodes.some((n) => n.role === "push button" && n.name === "Quit"), "no lobby panel");
          assert.deepEqual(nodes.filter((n) => n.role === "toggle button").map((n) => n.name), []);
          assert.doesNotMatch(readableText(nodes, MAIN), /viable comps|open minion pool/i);
        } else {
          await waitForText("the lobby's viable comps", MAIN, /viable comps/i);
        }

        step = "trinket offer";
        await writer.writeUntil(script.stops.trinket);
        await waitFor("the trinket-picks request", () => requests("/api/v1/trinket_picks").length > 0);
        if (broken("/api/v1/trinket_picks")) {
          await waitFor("the broken trinket-picks replies", () => requests("/api/v1/trinket_picks").every((r) => r.answered));
          assert.doesNotMatch(readableText(await accessibleNodes(), MAIN), /trinket pick/i);
        } else {
          await waitForText("the trinket picks", MAIN, /trinket pick/i);
        }
        await screenshot(`malformed-${name}-1-trinkets`);

        let openedComp = null;
        if (!broken("/api/v1/lobby")) {
          step = "active comp";
          const known = [...catalog.comps].sort((a, b) => b.name.length - a.name.length);
          const button = await clickNode(MAIN, (n) => n.role === "push button" && n.name.includes("Top1") && known.some((c) => n.name.includes(c.name)), "a viable comp");
          openedComp = known.find((c) => button.name.includes(c.name));
          await waitFor(`a visible window titled "${COMP}"`, () => findWindow(COMP));
          await waitFor("the comp requests", () => requests(`/api/v1/comps/${openedComp.slug}`).length >= 2);
          await waitForText("the comp or its failure state", COMP, broken("/api/v1/comps/") ? "Stats unreachable — retrying" : openedComp.name);
          await screenshot(`malformed-${name}-2-comp`);

          step = "pool";
          await clickNode(MAIN, (n) => n.role === "push button" && /^open minion pool/i.test(n.name), "the open-pool button");
          await waitFor(`a visible window titled "${POOL}"`, () => findWindow(POOL));
          // A card of the pool that the service has statistics for.
          const withStats = (n) => catalog.pool.some((c) => c.name === n.name && catalog.cardStats(c.dbf_id).stats);
          const card = await centreOf(POOL, (n) => n.role === "push button" && withStats(n), "a card of the pool with statistics");
          await pointTo(card.x, card.y);
          await waitFor("the card-statistics request", () => requests("/api/v1/cards/").length > 0);
          // The preview shows the card large; a reader sees its statistics only when there are none.
          await waitFor("the card's preview", async () =>
            (await accessibleNodes()).some((n) => n.window === POOL && n.role === "image" && n.name === card.node.name && n.w > card.node.w),
          );
          if (broken("/api/v1/cards/")) await waitForText("the card's failed statistics", POOL, /no data/i);
          await screenshot(`malformed-${name}-3-pool`);
        }

        step = "match end";
        const beforeTheEnd = paintEvents(program, "main").length;
        await writer.writeUntil(script.stops.end);
        await waitFor("the match-end panel", async () => {
          const nodes = await accessibleNodes();
          const quit = nodes.some((n) => n.window === MAIN && n.role === "push button" && n.name === "Quit");
          return quit && /placement/i.test(readableText(nodes, MAIN));
        });
        await screenshot(`malformed-${name}-4-match-end`);
        const report = await waitFor("the match report", () => requests("/api/v1/matches")[0]);
        assert.equal(report.headers.authorization, `Bearer ${around.fixture.token}`);
        // A comp that failed to load is no active comp.
        const compSlug = openedComp && !broken("/api/v1/comps/") ? openedComp.slug : null;
        assert.deepEqual(
          { placement: report.json.placement, hero_card: report.json.hero_card, comp_slug: report.json.comp_slug },
          { placement: facts.place, hero_card: facts.picked, comp_slug: compSlug },
        );
        // Every request of the match end's view went out before the fresh paint it asked for.
        await waitForFreshPaint(program, "main", beforeTheEnd);
        assert.equal(requests("/api/v1/matches").length, 1, "one game, one report");
        assert.ok(program.running, "the program ended");
      } catch (e) {
        e.message = `${step}: ${e.message}`;
        await keepFailureEvidence(`malformed-FAILED-${name}`, e, program);
        throw e;
      } finally {
        await program?.stop();
      }
    });
  }
});
