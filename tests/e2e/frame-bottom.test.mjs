// Window main stored near the screen's bottom: after the hero pick the window is put back there at
// its stored height, and the lobby's height fitting then grows it; the window moves up as it grows
// and ends on the screen, the stored frame keeps the place, and the shorter match end brings the
// window back down to it. A stored frame taller than the window is created, low on the screen but
// showing enough of itself, starts where it was stored. Run by tests/e2e/run.sh (Xvfb 1280 x 1024).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { gameScript } from "../../tools/gen-power-log/game-script.mjs";
import {
  findWindow,
  geometry,
  keepFailureEvidence,
  MAIN,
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

  it("grows into the lobby upwards and back down at the match end; the stored place stays", async () => {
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
      // The lift is the program's: the frame writer stores the grown size at the place it came from.
      const grown = await waitFor("the lobby's height in settings.json", () => {
        const f = folders.readSettings()?.frame;
        return f && f.h === still.height ? f : null;
      });
      assert.deepEqual({ x: grown.x, y: grown.y }, { x: start.x, y: start.y }, `stored ${JSON.stringify(grown)}`);

      await writer.writeUntil(script.stops.end);
      await waitForText("the match end", MAIN, /tribes seen this game/i);
      const ended = await steadyGeometry(mainId, "window main at rest at the match end");
      await screenshot("2-match-end", output);
      assert.ok(ended.height < still.height, `the match end is not shorter than the lobby: ${JSON.stringify(ended)}`);
      assert.deepEqual({ x: ended.x, y: ended.y }, { x: start.x, y: start.y }, `not back at its place: ${JSON.stringify(ended)}`);
      const stored = await waitFor("the match end's height in settings.json", () => {
        const f = folders.readSettings()?.frame;
        return f && f.h === ended.height ? f : null;
      });
      assert.deepEqual({ x: stored.x, y: stored.y }, { x: start.x, y: start.y }, `stored ${JSON.stringify(stored)}`);
    } catch (e) {
      await keepFailureEvidence("FAILED", e, program, output);
      throw e;
    }
  });
});

// Taller than the 760 px window main is created at, its bottom 224 px below the screen's, 624 px of
// it on the screen: restore leaves it where it was stored, and the idle page's fitting shortens it
// there.
const TALL = { x: 60, y: 400, w: 340, h: 848 };

describe("a tall window main stored low on the screen", () => {
  const around = new GameSurroundings("frame-tall", { output });
  const { folders, localAppData } = around.place();
  let program;

  before(async () => {
    await around.open();
    fs.mkdirSync(path.dirname(folders.settingsFile), { recursive: true });
    fs.writeFileSync(
      folders.settingsFile,
      JSON.stringify({ frame: TALL, opacity: null, font_scale: null, overlay_token: null, sync_enabled: false }),
    );
  });

  after(() => around.close({ program }));

  it("starts where it was stored, and settings.json keeps that place", async () => {
    try {
      program = new Program("quillmoor-frame-tall", folders.env(localAppData));
      const mainId = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
      await waitForText("the idle pill", MAIN, /idle · not in match/i);
      await waitForFreshPaint(program, "main");
      const idle = await steadyGeometry(mainId, "window main at rest");
      await screenshot("3-tall-restored", output);
      assert.deepEqual({ x: idle.x, y: idle.y }, { x: TALL.x, y: TALL.y }, `not where it was stored: ${JSON.stringify(idle)}`);
      assert.ok(idle.height < TALL.h, `the idle page did not shorten it: ${JSON.stringify(idle)}`);
      const stored = await waitFor("the idle page's height in settings.json", () => {
        const f = folders.readSettings()?.frame;
        return f && f.h === idle.height ? f : null;
      });
      assert.deepEqual({ x: stored.x, y: stored.y }, { x: TALL.x, y: TALL.y }, `stored ${JSON.stringify(stored)}`);
    } catch (e) {
      await keepFailureEvidence("FAILED-tall", e, program, output);
      throw e;
    }
  });
});
