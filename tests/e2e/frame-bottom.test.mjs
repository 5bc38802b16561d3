// Window main stored near the screen's bottom: after the hero pick the window is put back there at
// its stored height, and the lobby's height fitting then grows it; the window moves up as it grows
// and ends on the screen. Run by tests/e2e/run.sh (Xvfb 1280 x 1024).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { gameScript } from "../../tools/demo/game-script.mjs";
import {
  findWindow,
  geometry,
  keepFailureEvidence,
  outputDir,
  Program,
  run,
  screenshot,
  steadyGeometry,
  waitFor,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

const MAIN = "Quillmoor";
const output = path.join(path.dirname(outputDir), "e2e-frame-bottom");
// Its bottom 24 px below the screen's: restore pulls it up to end on the bottom edge.
const SAVED = { x: 60, y: 1000, w: 340, h: 320 };

describe("window main stored near the screen's bottom", () => {
  const around = new GameSurroundings("frame-bottom", { output });
  const script = gameScript("1");
  const { folders, localAppData, writer } = around.place({ lines: script.lines });
  let program;
  let screen;

  before(async () => {
    await around.open({ fresh: true });
    const { stdout } = await run("xdotool", ["getdisplaygeometry"]);
    const [w, h] = stdout.trim().split(/\s+/).map(Number);
    screen = { w, h };
    fs.mkdirSync(path.dirname(folders.settingsFile), { recursive: true });
    fs.writeFileSync(
      folders.settingsFile,
      JSON.stringify({ frame: SAVED, opacity: null, font_scale: null, overlay_token: null, sync_enabled: false }),
    );
  });

  after(() => around.close({ program, settingsOf: folders }));

  it("grows into the lobby upwards: the window's bottom stays on the screen", async () => {
    try {
      program = new Program("quillmoor-frame-bottom", folders.env(localAppData));
      const mainId = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
      await waitForText("the idle pill", MAIN, /idle · not in match/i);
      await waitForFreshPaint(program, "main"); // the page's listener is in place once it has drawn
      const start = await geometry(mainId);

      await writer.writeUntil(script.stops.pick);
      await waitFor("the hero-pick strip", async () => (await geometry(mainId))?.height === 160);
      await writer.writeUntil(script.stops.lobby);
      await waitForText("the viable comps on the page", MAIN, /viable comps/i);
      // The lobby is taller than the stored 320 px: the window has grown to it.
      await waitFor("window main grown to the lobby", async () => (await geometry(mainId))?.height > SAVED.h + 100);
      const still = await steadyGeometry(mainId, "window main at rest");
      await screenshot("1-lobby", output);
      assert.equal(start.y + start.height, screen.h, `restored at ${JSON.stringify(start)}, not on the bottom edge`);
      assert.ok(still.y >= 0, `window main above the screen: ${JSON.stringify(still)}`);
      assert.ok(still.y + still.height <= screen.h, `window main ends below the ${screen.h} px screen: ${JSON.stringify(still)}`);
      // Up just enough: its bottom on the screen's.
      assert.equal(still.y + still.height, screen.h, `window main moved further up than it needed: ${JSON.stringify(still)}`);
    } catch (e) {
      await keepFailureEvidence("FAILED", e, program, output);
      throw e;
    }
  });
});
