// A game whose hero is picked by the timer: the log prints no SendChoices block for the pick, only
// the server's answer. The real program must still leave the hero-pick strip for the lobby and
// ask for the lobby's data with the picked hero. Run by tests/e2e/run.sh (Xvfb, a D-Bus session).
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { gameScript } from "../../tools/gen-power-log/game-script.mjs";
import {
  eventsOf,
  expectFreshPaint,
  findWindow,
  geometry,
  keepFailureEvidence,
  MAIN,
  Program,
  run,
  screenshot,
  waitFor,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

describe("a hero picked by the timer", () => {
  const around = new GameSurroundings("timer");
  const { work } = around;
  const script = gameScript("1", { heroPickedByTimer: true });
  const { folders, localAppData, writer } = around.place({ lines: script.lines });
  let program;
  let mainId;
  let strip;

  const requests = (p) => around.fixture.requests.filter((r) => r.path === p);

  before(() => around.open());

  after(() => around.close({ program, requestsFile: "timer-pick-fixture-requests.json" }));

  it("the log answers the hero offer without a SendChoices block", () => {
    assert.ok(!script.lines.some((l) => /GameState\.SendChoices\(\) - id=\d+ ChoiceType=MULLIGAN/.test(l)));
    assert.match(script.lines[script.stops.pick], /GameState\.DebugPrintEntitiesChosen\(\) - id=1 /);
  });

  it("the hero-pick strip shows while the offer is open", async () => {
    try {
      program = new Program("quillmoor-timer-pick", folders.env(localAppData));
      mainId = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
      await waitForText("the idle pill", MAIN, /idle · not in match/i);
      // The page listens for game events once it has drawn its first view.
      await waitForFreshPaint(program, "main");
      await writer.writeUntil(script.stops.pick);
      const { stdout } = await run("xdotool", ["getdisplaygeometry"]);
      const sw = Number(stdout.trim().split(/\s+/)[0]);
      strip = await waitFor("the hero-pick strip", async () => {
        const g = await geometry(mainId);
        return g && Math.abs(g.width - 0.62 * sw) <= 1 ? g : null;
      });
      await expectFreshPaint(program, MAIN, "timer-pick-1-hero-pick");
      await screenshot("timer-pick-1-hero-pick");
    } catch (e) {
      await keepFailureEvidence("FAILED-timer-pick-strip", e, program);
      throw e;
    }
  });

  it("the server's answer leaves the strip for the lobby, whose data is asked with the picked hero", async (t) => {
    if (!strip) return t.skip("needs the hero-pick strip");
    try {
      await writer.writeUntil(script.stops.lobby);
      const events = await eventsOf(script.lines.slice(0, script.stops.lobby).join("\n") + "\n", path.join(work, "prefix.log"));
      const picked = events.filter((e) => e.type === "hero_picked").map((e) => e.card_id);
      assert.equal(picked.length, 1, `hero_picked events: ${JSON.stringify(picked)}`);
      await waitFor(`a lobby request for hero ${picked[0]}`, () =>
        requests("/api/v1/lobby").some((r) => new URLSearchParams(r.rawQuery).get("hero_card") === picked[0]),
      );
      await waitForText("the viable comps on the page", MAIN, /viable comps/i);
      // Back at the default frame, far narrower than the strip.
      await waitFor("window main out of the strip", async () => (await geometry(mainId))?.width < strip.width);
      await expectFreshPaint(program, MAIN, "timer-pick-2-lobby");
      await screenshot("timer-pick-2-lobby");
    } catch (e) {
      await keepFailureEvidence("FAILED-timer-pick-lobby", e, program);
      throw e;
    }
  });
});
