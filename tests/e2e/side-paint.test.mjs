// The comp window while the minion-pool window opens for the first time: both pages run in the
// same web process, and the new page's load and first drawing must leave no stale pixels in the comp
// window's translucent panel. Run by tests/e2e/run.sh (Xvfb 1280 x 1024).
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { gameScript } from "../../tools/gen-power-log/game-script.mjs";
import {
  clickNode,
  COMP,
  expectFreshPaint,
  findWindow,
  keepFailureEvidence,
  MAIN,
  outputDir,
  POOL,
  Program,
  run,
  screenshot,
  steadyGeometry,
  waitFor,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

const output = path.join(path.dirname(outputDir), "e2e-side-paint");
// The comp and pool windows open beside it, at 372, 20; the comp window is then moved past the
// pool window's place, so that neither covers the other.
const SAVED = { x: 20, y: 20, w: 340, h: 760 };
const COMP_AWAY = { x: 736, y: 20 };

describe("the comp window when the pool window first opens", () => {
  const around = new GameSurroundings("side-paint", { output });
  const script = gameScript("1");
  const { folders, localAppData, writer } = around.place({ lines: script.lines });
  let program;

  before(async () => {
    await around.open({ fresh: true });
    fs.mkdirSync(path.dirname(folders.settingsFile), { recursive: true });
    fs.writeFileSync(
      folders.settingsFile,
      JSON.stringify({ frame: SAVED, opacity: null, font_scale: null, overlay_token: null, sync_enabled: false }),
    );
  });

  after(() => around.close({ program }));

  it("shows what a fresh paint of its page shows", async () => {
    try {
      program = new Program("quillmoor-side-paint", folders.env(localAppData));
      await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
      await waitForText("the idle pill", MAIN, /idle · not in match/i);
      await waitForFreshPaint(program, "main");
      await writer.writeUntil(script.stops.lobby);
      await waitForText("the viable comps on the page", MAIN, /viable comps/i, { timeoutMs: 30_000 });

      await clickNode(MAIN, (n) => n.role === "push button" && /Top1 .*Top4/.test(n.name), "a viable comp button");
      const compId = await waitFor(`a visible window titled "${COMP}"`, () => findWindow(COMP));
      await waitForFreshPaint(program, "comp");
      await run("xdotool", ["windowmove", "--sync", compId, String(COMP_AWAY.x), String(COMP_AWAY.y)]);
      await waitFor("the comp window moved aside", async () => {
        const g = await steadyGeometry(compId, "the comp window at rest");
        return g.x === COMP_AWAY.x && g.y === COMP_AWAY.y;
      });
      await expectFreshPaint(program, COMP, "1-comp-before-pool", { dir: output });

      await clickNode(MAIN, (n) => n.role === "push button" && /^open minion pool/i.test(n.name), "the open-pool button");
      await waitFor(`a visible window titled "${POOL}"`, () => findWindow(POOL));
      await waitForText("the pool's tiers", POOL, /^T1$/m);
      await waitForFreshPaint(program, "pool");
      await screenshot("2-pool-opened", output);
      await expectFreshPaint(program, COMP, "2-comp-after-pool", { dir: output });
    } catch (e) {
      await keepFailureEvidence("FAILED", e, program, output);
      throw e;
    }
  });
});
