// A page of window main whose web process ends in the middle of a game (the system's
// out-of-memory killer, a crash) comes back where the game stands, from outside the program: at
// the hero offer the strip and the heroes come back, and frames are saved again once the hero is
// picked; in the lobby and at a trinket offer they come back in the same frame; and each time the
// match report at the game's end names the hero, the anomaly and every card the game's shops
// showed. Run by tests/e2e/run.sh (Xvfb, a D-Bus session, a keyring).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { gameScript } from "../../tools/gen-power-log/game-script.mjs";
import {
  binary,
  eventsOf,
  findWindow,
  geometry,
  keepFailureEvidence,
  killWebProcesses,
  MAIN,
  Program,
  run,
  steadyGeometry,
  waitFor,
  waitForFreshPaint,
  waitForHeroBoxes,
  waitForText,
} from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

const SAVED = { x: 60, y: 20, w: 340, h: 700 };

/** What the report of a whole game must hold, read by the program's own parser. */
async function expectedReport(lines, scratch) {
  const events = await eventsOf(lines.join("\n") + "\n", scratch);
  const over = events.findIndex((e) => e.type === "game_over");
  const before = events.slice(0, over);
  const cards = [];
  for (const e of before) if (e.type === "shop_changed") for (const id of e.card_ids) if (!cards.includes(id)) cards.push(id);
  return {
    placement: events[over].place,
    hero_card: before.findLast((e) => e.type === "hero_picked").card_id,
    anomaly_dbf: before.findLast((e) => e.type === "anomaly")?.dbf_id ?? null,
    cards,
  };
}

describe("a page whose web process ends in the middle of a game", () => {
  const around = new GameSurroundings("reload");
  const script = gameScript("3");
  let program;

  before(() => around.open());
  after(() => around.close({ program, requestsFile: "reload-fixture-requests.json" }));

  // What each cut shows: the heroes, the lobby, the trinket offer beside the lobby.
  const shows = {
    pick: (options) => waitForHeroBoxes(4, options),
    lobby: (options) => waitForText("the lobby's viable comps", MAIN, /viable comps/i, options),
    trinket: (options) => waitForText("the trinket picks", MAIN, /trinket pick/i, options),
  };
  for (const [cut, name] of [
    ["pick", "at the hero offer"],
    ["lobby", "in the lobby"],
    ["trinket", "at a trinket offer"],
  ]) {
    it(`comes back ${name}, and the match report is whole`, async () => {
      const { folders, localAppData, writer } = around.place({ sub: cut, lines: script.lines });
      const reportsBefore = around.fixture.requests.filter((r) => r.path === "/api/v1/matches").length;
      const reports = () => around.fixture.requests.filter((r) => r.path === "/api/v1/matches").slice(reportsBefore);
      try {
        fs.mkdirSync(path.dirname(folders.settingsFile), { recursive: true });
        fs.writeFileSync(
          folders.settingsFile,
          JSON.stringify({ frame: SAVED, opacity: null, font_scale: null, overlay_token: null, sync_enabled: false }),
        );
        program = new Program(`quillmoor-reload-${cut}`, folders.env(localAppData));
        const mainId = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
        await waitForText("the idle pill", MAIN, /idle · not in match/i);
        await waitForFreshPaint(program, "main");
        const token = around.fixture.token;
        const link = await run(binary, [`qlm://connect?token=${token}`], { env: folders.env(localAppData), timeout: 20_000 });
        assert.equal(link.code, 0, `the connect link's start ended with ${link.code}: ${link.stderr}`);
        await waitFor("web sync switched on", () => folders.readSettings()?.sync_enabled === true);
        const expected = await expectedReport(script.lines, path.join(around.work, `${cut}-game.log`));

        await writer.writeUntil(script.stops[cut]);
        await shows[cut]({ timeoutMs: 30_000 });
        const before = await steadyGeometry(mainId, `window main at rest ${name}`);
        if (cut === "pick") assert.ok(before.width > SAVED.w * 1.5, `no strip before the page ended: ${JSON.stringify(before)}`);

        const killed = await killWebProcesses(program);
        assert.ok(killed.length > 0, "no web process under the program");
        await waitFor("the page's end in the program's output", () => /window main ended \(crashed\)/.test(program.output()));

        // The same phase, in the same frame.
        await shows[cut]({ timeoutMs: 30_000 });
        const back = await steadyGeometry(mainId, "window main at rest after the page came back");
        assert.deepEqual(back, before, "window main's frame after the page came back");

        if (cut === "pick") {
          // The hero picked, window main goes back to its saved frame and stores moves again.
          await writer.writeUntil(script.stops.lobby);
          await waitForText("the lobby's viable comps", MAIN, /viable comps/i, { timeoutMs: 30_000 });
          const lobby = await waitFor("window main back at its saved place", async () => {
            const g = await geometry(mainId);
            return g && g.x === SAVED.x && g.y === SAVED.y && g.width === SAVED.w ? g : null;
          });
          await run("xdotool", ["windowmove", mainId, String(lobby.x + 40), String(lobby.y + 30)]);
          await waitFor("the moved place in settings.json", () => {
            const f = folders.readSettings()?.frame;
            return f && f.x === SAVED.x + 40 && f.y === SAVED.y + 30 ? f : null;
          });
        }

        await writer.writeUntil(script.stops.end);
        const report = await waitFor("the match report", () => reports()[0], { timeoutMs: 30_000 });
        const { placement, hero_card, anomaly_dbf, cards } = JSON.parse(report.body);
        assert.deepEqual({ placement, hero_card, anomaly_dbf, cards }, expected);
        assert.equal(reports().length, 1, "one game, one report");
      } catch (e) {
        await keepFailureEvidence(`reload-FAILED-${cut}`, e, program);
        throw e;
      } finally {
        await program?.stop();
      }
    });
  }
});
