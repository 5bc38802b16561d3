// Reset Window Position on a laptop's 1366 x 768 screen at UI scale 130 %, from the settings of a
// lobby taller than the screen lets the window be: the default frame's 760 px do not fit below
// 60, 60, so the window must end wholly on the screen at the height the page fits, with the lobby's
// footer and grip in reach and nothing stale on screen. Runs its own Xvfb screen for the program.
import assert from "node:assert/strict";
import path from "node:path";
import fs from "node:fs";
import { after, before, describe, it } from "node:test";
import { gameScript } from "../../tools/gen-power-log/game-script.mjs";
import {
  accessibleNodes,
  clickNode,
  expectFreshPaint,
  findWindow,
  geometry,
  keepFailureEvidence,
  MAIN,
  outputDir,
  pointTo,
  Program,
  run,
  screenshot,
  steadyGeometry,
  waitFor,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";
import { Screen } from "./lib/screen.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

const output = path.join(path.dirname(outputDir), "e2e-frame-reset");
// Where the user had it: wholly on the screen, away from the default place.
const SAVED = { x: 700, y: 20, w: 442, h: 700 };

const button = (name) => (n) => n.role === "push button" && n.name.toLowerCase() === name.toLowerCase();

describe("Reset Window Position at 130 % on a 1366 x 768 screen", () => {
  const around = new GameSurroundings("frame-reset", { output });
  const script = gameScript("1");
  const { folders, localAppData, writer } = around.place({ lines: script.lines });
  let laptop;
  let program;

  before(async () => {
    await around.open({ fresh: true });
    laptop = await Screen.start(1366, 768);
    laptop.use();
    fs.mkdirSync(path.dirname(folders.settingsFile), { recursive: true });
    fs.writeFileSync(
      folders.settingsFile,
      JSON.stringify({ frame: SAVED, opacity: null, font_scale: 1.3, overlay_token: null, sync_enabled: false }),
    );
  });

  after(async () => {
    await around.close({ program, settingsOf: folders });
    await laptop?.stop();
  });

  it("ends wholly on the screen, fitted to the lobby, its grip in reach, as a fresh paint shows it", async () => {
    try {
      const screen = laptop.size;
      program = new Program("quillmoor-frame-reset", folders.env(localAppData));
      const mainId = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
      await waitForText("the idle pill", MAIN, /idle · not in match/i);
      await waitForFreshPaint(program, "main");
      await writer.writeUntil(script.stops.lobby);
      await waitForText("the lobby's viable comps", MAIN, /viable comps/i, { timeoutMs: 30_000 });
      const lobby = await steadyGeometry(mainId, "window main at rest in the lobby");
      const cap = screen.height - 40;

      await clickNode(MAIN, button("Settings"), "the settings button");
      await waitForText("the settings", MAIN, /ui scale/i);
      await clickNode(MAIN, button("Reset window position"), "the reset button");
      await waitFor("window main at the default place", async () => (await geometry(mainId))?.x === 60);
      await clickNode(MAIN, button("Back"), "the settings' back button");
      await waitForText("the lobby after the settings", MAIN, /viable comps/i);
      const reset = await steadyGeometry(mainId, "window main at rest after the reset");
      await screenshot("1-after-reset", output);
      const seen = JSON.stringify({ lobby, reset });
      assert.equal(reset.width, SAVED.w, `the default frame's width at 130 %: ${seen}`);
      assert.ok(reset.y >= 0 && reset.y + reset.height <= screen.height, `window main off the screen: ${seen}`);
      // Rounding the view's room down may leave the window a pixel short of the cap.
      assert.ok(reset.height <= cap && reset.height >= cap - 2, `window main not fitted to the lobby: ${seen}`);

      // The lobby scrolls inside its panel; its footer's grip comes into the window, on the screen.
      await pointTo(reset.x + 16, reset.y + Math.round(reset.height / 2));
      const grip = await waitFor("the footer's grip scrolled into window main", async () => {
        await run("xdotool", ["click", "--repeat", "5", "--delay", "40", "5"]);
        const nodes = (await accessibleNodes()).filter((n) => n.window === MAIN);
        const frame = nodes.find((n) => n.role === "frame");
        const grip = nodes.find((n) => n.name === "Resize handle");
        const inside = frame && grip && grip.w > 0 && grip.y >= frame.y && grip.y + grip.h <= frame.y + frame.h;
        return inside ? grip : null;
      });
      assert.ok(grip.y >= 0 && grip.y + grip.h <= screen.height, `the grip off the screen: ${JSON.stringify(grip)}`);
      await expectFreshPaint(program, MAIN, "2-lobby-after-reset", { dir: output });

      // The frame writer stores the place the reset gave, on the screen.
      const stored = await waitFor("the reset frame in settings.json", () => {
        const f = folders.readSettings()?.frame;
        return f && f.x === 60 && f.h === reset.height ? f : null;
      });
      assert.ok(stored.y >= 0 && stored.y + stored.h <= screen.height, `stored ${JSON.stringify(stored)}`);
    } catch (e) {
      await keepFailureEvidence("FAILED", e, program, output);
      throw e;
    }
  });
});
