// Window main's frame on a screen it was not saved on: a stored frame beyond the screen is pulled
// into view at start, the hero pick's strip is 160 px high, and after the pick the window and the
// stored frame are both where the window shows. Run by tests/e2e/run.sh (Xvfb 1280 x 1024).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { gameScript } from "../../tools/gen-power-log/game-script.mjs";
import {
  expectFreshPaint,
  findWindow,
  geometry,
  keepFailureEvidence,
  MAIN,
  outputDir,
  Program,
  run,
  screenshot,
  waitFor,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

// Its own folder: the road test starts by emptying the shared one.
const frameOutput = path.join(path.dirname(outputDir), "e2e-frame");
// Saved on a larger screen, or a monitor that is gone: nothing of it on this one.
const SAVED = { x: 5000, y: 3000, w: 340, h: 760 };

/** How much of a rectangle lies on the screen, in both directions. */
function onScreen(r, screen) {
  return {
    w: Math.max(0, Math.min(r.x + r.w, screen.w) - Math.max(r.x, 0)),
    h: Math.max(0, Math.min(r.y + r.h, screen.h) - Math.max(r.y, 0)),
  };
}

describe("window main's frame on a screen it was not saved on", () => {
  const around = new GameSurroundings("frame", { output: frameOutput });
  const script = gameScript("1");
  const { folders, localAppData, writer } = around.place({ lines: script.lines });
  let program;
  let mainId;
  let screen;
  // The place restore gives: clamped into the screen, the size kept.
  let fitted;

  const withOutput = async (body) => {
    try {
      await body();
    } catch (e) {
      await keepFailureEvidence("FAILED", e, program, frameOutput);
      if (program) fs.copyFileSync(program.logFile, path.join(frameOutput, "quillmoor.log"));
      throw e;
    }
  };

  before(async () => {
    await around.open({ fresh: true });
    const { stdout } = await run("xdotool", ["getdisplaygeometry"]);
    const [w, h] = stdout.trim().split(/\s+/).map(Number);
    screen = { w, h };
    fitted = { x: w - SAVED.w, y: h - SAVED.h };
    fs.mkdirSync(path.dirname(folders.settingsFile), { recursive: true });
    fs.writeFileSync(
      folders.settingsFile,
      JSON.stringify({ frame: SAVED, opacity: null, font_scale: null, overlay_token: null, sync_enabled: false }),
    );
  });

  after(() => around.close({ program, settingsOf: folders }));

  it("starts in view, shows the hero pick as a 160 px strip, and ends the pick in view with the stored frame in view", () =>
    withOutput(async () => {
      program = new Program("quillmoor-frame", folders.env(localAppData));
      mainId = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
      const start = await geometry(mainId);
      assert.deepEqual({ x: start.x, y: start.y }, fitted, "not pulled into view at start");
      await waitForText("the idle pill", MAIN, /idle · not in match/i);
      await waitForFreshPaint(program, "main"); // the page's listener is in place once it has drawn

      await writer.writeUntil(script.stops.pick);
      const strip = await waitFor("the hero-pick strip", async () => {
        const g = await geometry(mainId);
        return g && Math.abs(g.width - 0.62 * screen.w) <= 1 ? g : null;
      });
      assert.equal(strip.height, 160, "the strip's height");
      assert.ok(Math.abs(strip.y - 0.03 * screen.h) <= 1, `strip y ${strip.y}`);
      await expectFreshPaint(program, MAIN, "1-hero-pick", { dir: frameOutput });
      await screenshot("1-hero-pick", frameOutput);

      await writer.writeUntil(script.stops.lobby);
      // The window first: the page's accessibility tree is read once the view has changed.
      const lobby = await waitFor("window main back at the fitted place", async () => {
        const g = await geometry(mainId);
        return g && g.x === fitted.x && g.y === fitted.y ? g : null;
      });
      await waitForText("the viable comps on the page", MAIN, /viable comps/i);
      const shown = onScreen({ x: lobby.x, y: lobby.y, w: lobby.width, h: lobby.height }, screen);
      assert.ok(shown.w >= 80 && shown.h >= 80, `window main in the lobby: ${JSON.stringify(lobby)}`);
      await screenshot("2-lobby", frameOutput);

      // The frame writer stores the place the window went back to.
      const stored = await waitFor("the fitted place in settings.json", () => {
        const f = folders.readSettings()?.frame;
        return f && f.x === fitted.x && f.y === fitted.y ? f : null;
      });
      const storedShown = onScreen(stored, screen);
      assert.ok(storedShown.w >= 80 && storedShown.h >= 80, `stored frame ${JSON.stringify(stored)}`);
    }));
});
