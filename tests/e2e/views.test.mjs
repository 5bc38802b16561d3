// Window main's views as the real program draws them (WebKitGTK, under Xvfb): the lobby at each end
// of the UI scale setting and with the window widened by its grip, fully inside a window that fits
// its height; and a game that ends while its hero offer is still open, whose match end shows with
// nothing of the hero-pick strip left around it; and a page whose web process crashes comes back
// into the lobby it showed;
// and at 130 % on a 1366 x 768 screen, a lobby taller than the window may be that scrolls inside
// its panel. Each settled view shows exactly what a fresh paint of its page shows. Run by
// tests/e2e/run.sh, one program per UI scale (and screen).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { gameEndingAtThePick, gameScript, LogWriter } from "../../tools/gen-power-log/game-script.mjs";
import {
  accessibleNodes,
  expectFreshPaint,
  findWindow,
  geometry,
  keepFailureEvidence,
  killWebProcesses,
  MAIN,
  pointTo,
  Program,
  readableText,
  run,
  screenshot,
  steadyGeometry,
  waitFor,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";
import { Screen } from "./lib/screen.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

// The page's own padding around its panel, at the largest zoom a lobby gets here, plus rounding.
const MOST_SPACE_BELOW = 24;
// The panel's border and padding lie outside the box its accessible objects span.
const PANEL_EDGE = 16;

/** The objects of window main a reader meets, and the window's own frame. */
async function mainView() {
  const nodes = (await accessibleNodes()).filter((n) => n.window === MAIN);
  const frame = nodes.find((n) => n.role === "frame");
  const placed = nodes.filter((n) => !viewportRoles.has(n.role) && n.w > 0 && n.h > 0 && !isListRow(n, nodes));
  return { nodes, frame, placed };
}

// The lobby's comp list scrolls within its own box, which clips its later rows; the reader still
// reports them where they would lie. The first row stays, so the list itself must be in view.
const isCompRow = (n) => n.role === "push button" && /Top1 .*Top4/.test(n.name);
const isListRow = (n, nodes) => isCompRow(n) && nodes.find(isCompRow) !== n;

// The window and the page's viewport around the content, not the content.
const viewportRoles = new Set(["frame", "filler", "scroll pane", "document web"]);

const describeNode = (n) => `${n.role} "${n.name || n.text || ""}" at ${n.x},${n.y} ${n.w}x${n.h}`;

/**
 * Every placed object inside the frame, and (unless the view is shorter than the window's
 * minimum height) the frame's bottom close below the lowest one.
 */
function assertFits({ frame, placed }, what, { fitsHeight = true } = {}) {
  assert.ok(frame, `no window "${MAIN}" in the accessibility tree`);
  assert.ok(placed.length >= 5, `${what}: only ${placed.length} objects placed`);
  const outside = placed.filter(
    (n) => n.x < frame.x || n.y < frame.y || n.x + n.w > frame.x + frame.w || n.y + n.h > frame.y + frame.h,
  );
  assert.deepEqual(outside.map(describeNode), [], `${what}: objects outside the ${frame.w}x${frame.h} window`);
  if (!fitsHeight) return;
  const lowest = Math.max(...placed.map((n) => n.y + n.h));
  const below = frame.y + frame.h - lowest;
  assert.ok(
    below >= 0 && below <= MOST_SPACE_BELOW,
    `${what}: the window ends ${below} px below its lowest object (${frame.h} px high)`,
  );
}

/** The box the panel's objects span, widened by the panel's own edge. */
function panelBox(placed) {
  const left = Math.min(...placed.map((n) => n.x)) - PANEL_EDGE;
  const top = Math.min(...placed.map((n) => n.y)) - PANEL_EDGE;
  const right = Math.max(...placed.map((n) => n.x + n.w)) + PANEL_EDGE;
  const bottom = Math.max(...placed.map((n) => n.y + n.h)) + PANEL_EDGE;
  return { left, top, right, bottom };
}

/**
 * How many lit pixels a screenshot holds inside `window` but outside `box` (screen coordinates):
 * plain Xvfb has no compositor, so what the page leaves transparent is black there.
 */
async function litPixelsAround(file, window, box) {
  const args = [file, "-crop", `${window.width}x${window.height}+${window.x}+${window.y}`, "+repage", "-fill", "black"];
  args.push("-draw", `rectangle ${box.left - window.x},${box.top - window.y} ${box.right - window.x},${box.bottom - window.y}`);
  args.push("-colorspace", "gray", "-threshold", "6%", "-format", "%[fx:mean*w*h]", "info:");
  const { code, stdout, stderr } = await run("convert", args);
  assert.equal(code, 0, stderr);
  return Math.round(Number(stdout));
}

/**
 * A settings file with a UI scale, and a window frame as wide as the settings view leaves it when
 * the setting is changed from 100 %: the window's width grows in proportion to the setting.
 */
function settingsWithScale(folders, fontScale) {
  fs.mkdirSync(path.dirname(folders.settingsFile), { recursive: true });
  const frame = { x: 60, y: 20, w: Math.round(340 * fontScale), h: 700 };
  const settings = { frame, opacity: null, font_scale: fontScale, overlay_token: null, sync_enabled: false };
  fs.writeFileSync(folders.settingsFile, JSON.stringify(settings));
}

/** One program with its own folders and Power.log, started on an empty log. */
class Run {
  constructor(around, name, fontScale) {
    this.name = name;
    const { folders, localAppData, powerLog } = around.place({ sub: name });
    this.folders = folders;
    this.local = localAppData;
    this.logFile = powerLog;
    if (fontScale !== null) settingsWithScale(this.folders, fontScale);
  }

  async start() {
    this.program = new Program(`views-${this.name}`, this.folders.env(this.local));
    this.mainId = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
    await waitForText("the idle pill", MAIN, /idle · not in match/i);
    // The page's game-event listener is in place once its first view has drawn.
    await waitForFreshPaint(this.program, "main");
  }

  /** Appends `lines` to Power.log up to `count`. */
  async write(lines, count = lines.length) {
    if (!this.writer || this.writer.lines !== lines) {
      this.writer?.close();
      this.writer = new LogWriter(this.logFile, lines);
    }
    await this.writer.writeUntil(count);
  }

  async lobby() {
    await waitForText("the lobby's viable comps", MAIN, /viable comps/i, { timeoutMs: 30_000 });
  }

  /**
   * Waits until the window's size has stayed the same for a while (the page fits it), and checks
   * that the window shows what a fresh paint of its page shows (pictures kept as `name`).
   */
  async settled(name) {
    const last = await this.steady();
    await expectFreshPaint(this.program, MAIN, name);
    return last;
  }

  /** The window's size once it has stayed the same for half a second. */
  async steady() {
    return steadyGeometry(this.mainId, "window main at a steady size");
  }


  async stop() {
    this.writer?.close();
    this.writer = null;
    await this.program?.stop();
  }
}

describe("window main's views in the real program", () => {
  const around = new GameSurroundings("views");
  let current;

  function check(name, body) {
    it(name, async () => {
      try {
        await body();
      } catch (e) {
        await keepFailureEvidence(`views-FAILED-${name}`.replace(/[^\w-]+/g, "-"), e, current?.program);
        throw e;
      }
    });
  }

  before(() => around.open());

  after(async () => {
    await current?.stop();
    await around.close();
  });

  describe("UI scale 100 %", () => {
    const ending = gameEndingAtThePick("1");
    const next = gameScript("2");
    before(async () => {
      current = new Run(around, "scale-100", null);
      await current.start();
    });
    after(() => current.stop());

    check("a game that ends during the hero pick shows its match end with nothing of the strip around it", async () => {
      await current.write(ending.lines, ending.pick);
      await waitFor("the hero-pick strip", async () => (await geometry(current.mainId)).width > 600);
      // Each hero's box draws its average as a bar 3 px high.
      await waitFor("the strip's heroes", async () => (await mainView()).nodes.filter((n) => n.role === "section" && n.h === 3).length === 4);
      await expectFreshPaint(current.program, MAIN, "views-1-strip");
      await screenshot("views-1-strip");
      await current.write(ending.lines);
      await waitFor("the match end", async () => {
        const nodes = (await accessibleNodes()).filter((n) => n.window === MAIN);
        return nodes.some((n) => n.role === "push button" && n.name === "Quit") && /placement/i.test(readableText(nodes, MAIN));
      });
      const window = await current.settled("views-2-match-end-after-strip");
      const view = await mainView();
      const file = await screenshot("views-2-match-end-after-strip");
      const lit = await litPixelsAround(file, window, panelBox(view.placed));
      assert.equal(lit, 0, `${lit} lit pixels outside the match-end panel in ${file}`);
      // The match end is shorter than the window's minimum height.
      assertFits(view, "match end", { fitsHeight: false });
    });

    check("the lobby fits window main", async () => {
      await current.write(next.lines, next.stops.lobby);
      await current.lobby();
      await current.settled("views-3-lobby-100");
      await screenshot("views-3-lobby-100");
      assertFits(await mainView(), "lobby at 100 %");
    });

    check("the lobby fits window main widened by its grip", async () => {
      const before = await geometry(current.mainId);
      const grip = (await mainView()).placed.find((n) => n.name === "Resize handle");
      assert.ok(grip, "no resize grip in window main");
      const x = Math.round(grip.x + grip.w / 2);
      const y = Math.round(grip.y + grip.h / 2);
      await pointTo(x, y);
      await run("xdotool", ["mousedown", "1"]);
      // The drag starts when the page's request reaches the shell, and motion before that is lost:
      // move on until the window has grown. Not so wide that the zoomed lobby outgrows the
      // 1024 px screen: the window's height is capped there.
      let dx = 0;
      await waitFor("a wider window main", async () => {
        dx += 10;
        await pointTo(x + dx, y);
        return (await geometry(current.mainId)).width >= before.width + 80;
      });
      const dragged = await current.steady();
      // While the button is held the drag owns the size: the page's height fitting waits.
      assert.equal(dragged.height, before.height, "the window's height changed while the drag was held");
      await run("xdotool", ["mouseup", "1"]);
      const after = await current.settled("views-4-lobby-widened");
      // Then the taller zoomed lobby is fitted, and none of the drag's width is taken back.
      assert.equal(after.width, dragged.width, "the window's width changed after the drag ended");
      assert.ok(after.height > dragged.height, `the window's height was not fitted after the drag (${after.height} px)`);
      await screenshot("views-4-lobby-widened");
      assertFits(await mainView(), "lobby widened");
    });

    check("a page whose web process crashes is loaded again, back in the lobby", async () => {
      const pages = await killWebProcesses(current.program);
      assert.ok(pages.length > 0, "no web process under the program");
      await waitFor("the crash in the program's output", () => /window main ended \(crashed\)/.test(current.program.output()));
      // The fresh page takes the running game from the core.
      await current.lobby();
    });
  });

  for (const [percent, fontScale] of [
    [90, 0.9],
    [130, 1.3],
  ]) {
    describe(`UI scale ${percent} %`, () => {
      const game = gameScript("1");
      before(async () => {
        current = new Run(around, `scale-${percent}`, fontScale);
        await current.start();
      });
      after(() => current.stop());

      check(`the lobby fits window main at a UI scale of ${percent} %`, async () => {
        await current.write(game.lines, game.stops.lobby);
        await current.lobby();
        await current.settled(`views-5-lobby-${percent}`);
        await screenshot(`views-5-lobby-${percent}`);
        assertFits(await mainView(), `lobby at ${percent} %`);
      });
    });
  }

  // A laptop's screen, lower than the lobby at 130 %: the window stops at its height cap and the
  // lobby scrolls inside its panel.
  describe("UI scale 130 % on a 1366 x 768 screen", () => {
    const game = gameScript("1");
    let laptop;
    before(async () => {
      laptop = await Screen.start(1366, 768);
      laptop.use();
      current = new Run(around, "scale-130-on-768", 1.3);
      await current.start();
    });
    after(async () => {
      await current.stop();
      await laptop?.stop();
    });

    check("the lobby scrolls inside its panel to its footer and grip, and nothing shows beside the panel", async () => {
      await current.write(game.lines, game.stops.lobby);
      await current.lobby();
      const window = await current.settled("views-6-lobby-130-on-768");
      const cap = laptop.size.height - 40;
      const seen = JSON.stringify(window);
      assert.ok(window.y >= 0 && window.y + window.height <= laptop.size.height, `window main off the screen: ${seen}`);
      // Rounding the view's room down may leave the window a pixel short of the cap.
      assert.ok(window.height <= cap && window.height >= cap - 2, `window main not at the height cap ${cap}: ${seen}`);

      // The wheel over the panel's left padding, beside its lists, scrolls the panel.
      await pointTo(window.x + 16, window.y + Math.round(window.height / 2));
      const inWindow = (n, frame) =>
        n.w > 0 && n.h > 0 && n.x >= frame.x && n.y >= frame.y && n.x + n.w <= frame.x + frame.w && n.y + n.h <= frame.y + frame.h;
      const { grip, placed } = await waitFor("the footer's grip scrolled into window main", async () => {
        await run("xdotool", ["click", "--repeat", "5", "--delay", "40", "5"]);
        const { nodes, frame, placed } = await mainView();
        const grip = nodes.find((n) => n.name === "Resize handle");
        return frame && grip && inWindow(grip, frame) ? { grip, placed } : null;
      });
      // The panel spans its objects across and, at the height cap, the window less the page's
      // 8 px (10.4 at the zoom) of spacing down; the footer's grip is in its bottom-right corner.
      const panel = { ...panelBox(placed), top: window.y + 9, bottom: window.y + window.height - 10 };
      assert.ok(
        panel.right - (grip.x + grip.w) <= PANEL_EDGE && panel.bottom - (grip.y + grip.h) <= PANEL_EDGE,
        `grip ${JSON.stringify(grip)} not in the corner of the panel ${JSON.stringify(panel)}`,
      );

      await current.settled("views-6-lobby-130-on-768-scrolled");
      const file = await screenshot("views-6-lobby-130-on-768-scrolled");
      // No scrollbar, nor any other lit pixel, in the window around the panel.
      const lit = await litPixelsAround(file, window, panel);
      assert.equal(lit, 0, `${lit} lit pixels around the scrolled lobby's panel in ${file}`);
    });
  });
});
