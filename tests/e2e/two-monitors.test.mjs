// Window main on a desk with two monitors, a 1440p primary and a 1080p one, bottoms aligned. The
// empty part of the window under the idle pill lets clicks through to the window beneath while
// the pill keeps them; the 1080p monitor turned off while the program runs leaves the window
// where no hand reaches it until the hotkey shows it again on the primary; with the 1080p monitor
// left of the primary, 60, 60 lies on neither, and Reset Window Position puts the window wholly on
// the primary; a lobby held to a laptop's screen grows to the primary's limit once moved there. Runs its own Xorg with the dummy driver (Xvfb gives GDK one monitor only);
// screenshots of each monitor in the output.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { gameScript } from "../../tools/gen-power-log/game-script.mjs";
import {
  accessibleNodes,
  clickNode,
  findWindow,
  geometry,
  keepFailureEvidence,
  MAIN,
  outputDir,
  pointTo,
  pressKeys,
  Program,
  run,
  screenshot,
  steadyGeometry,
  waitFor,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";
import { cutPerMonitor, Monitors, whollyOn } from "./lib/monitors.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

const output = path.join(path.dirname(outputDir), "e2e-two-monitors");
// The primary on the left, the 1080p monitor right of it: turning that one off moves nothing else.
const PRIMARY_LEFT = { output: "DUMMY0", mode: "2560x1440", x: 0, y: 0, primary: true };
const RIGHT = { output: "DUMMY1", mode: "1920x1080", x: 2560, y: 360 };
// A laptop's screen left of the primary: the lobby at 130 % is taller than it lets the window be.
const LAPTOP = { output: "DUMMY1", mode: "1368x768", x: 0, y: 672 };
const PRIMARY_RIGHT_OF_LAPTOP = { output: "DUMMY0", mode: "2560x1440", x: 1368, y: 0, primary: true };
// The 1080p monitor on the left: 60, 60 lies above it.
const LEFT = { output: "DUMMY1", mode: "1920x1080", x: 0, y: 360 };
const PRIMARY = { output: "DUMMY0", mode: "2560x1440", x: 1920, y: 0, primary: true };
const KEY = "ctrl+shift+b";

const button = (name) => (n) => n.role === "push button" && n.name.toLowerCase() === name.toLowerCase();
const settingsWith = (frame) =>
  JSON.stringify({ frame, opacity: null, font_scale: null, overlay_token: null, sync_enabled: false });

/** A plain X window that reports every button press it gets: the window beneath the overlay. */
class Beneath {
  constructor(display, { x, y, width, height }) {
    this.text = "";
    this.child = spawn("xev", ["-display", display, "-geometry", `${width}x${height}+${x}+${y}`, "-name", "beneath", "-event", "button"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    this.child.stdout.on("data", (d) => (this.text += d));
  }

  /** The buttons of the presses it got, in order. */
  get presses() {
    return [...this.text.matchAll(/ButtonPress event[^]*?button (\d+)/g)].map((m) => Number(m[1]));
  }

  async mapped() {
    await waitFor("the window beneath mapped", async () => {
      const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", "^beneath$"]);
      return stdout.trim() !== "";
    });
  }

  stop() {
    this.child.kill("SIGTERM");
  }
}

async function clickWith(button, { x, y }) {
  await pointTo(x, y);
  await run("xdotool", ["click", String(button)]);
}

async function shotOfEachMonitor(name, monitors) {
  const file = await screenshot(name, output);
  return cutPerMonitor(file, monitors.layout, output);
}

describe("window main on two monitors", () => {
  const around = new GameSurroundings("two-monitors", { output });
  const script = gameScript("1");
  const idle = around.place({ sub: "idle" });
  const game = around.place({ sub: "game", lines: script.lines });
  const moved = around.place({ sub: "moved", lines: script.lines });
  let monitors;
  let program;
  let beneath;

  before(async () => {
    await around.open({ fresh: true });
    monitors = await Monitors.start([PRIMARY_LEFT, RIGHT], { logDir: output });
    monitors.use();
    const listed = await monitors.listed();
    assert.equal(listed.length, 2, `two monitors: ${JSON.stringify(listed)}`);
  });

  after(async () => {
    beneath?.stop();
    await around.close({ program, settingsOf: moved.folders });
    await monitors?.stop();
  });

  it("lets clicks through where it draws nothing, and comes back from a monitor turned off", async () => {
    try {
      // On the right monitor, over a window that counts the clicks it gets.
      fs.mkdirSync(path.dirname(idle.folders.settingsFile), { recursive: true });
      fs.writeFileSync(idle.folders.settingsFile, settingsWith({ x: 3000, y: 500, w: 340, h: 320 }));
      beneath = new Beneath(monitors.display, { x: 2900, y: 450, width: 900, height: 800 });
      await beneath.mapped();
      program = new Program("quillmoor-two-monitors-idle", idle.folders.env(idle.localAppData));
      const mainId = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
      await waitForText("the idle pill", MAIN, /idle · not in match/i);
      await waitForFreshPaint(program, "main");
      const main = await steadyGeometry(mainId, "window main at rest on the right monitor");
      assert.ok(whollyOn(main, monitors.layout[1]), `window main off the right monitor: ${JSON.stringify(main)}`);

      const pill = (await accessibleNodes()).find((n) => n.window === MAIN && n.role === "push button" && /idle/i.test(n.name));
      assert.ok(pill && pill.h > 0, "the idle pill in the accessibility tree");
      const below = { x: main.x + main.width / 2, y: main.y + main.height - 24 };
      assert.ok(below.y > pill.y + pill.h + 8, `no empty part below the pill: ${JSON.stringify({ main, pill })}`);
      const onPill = { x: pill.x + pill.w * 0.75, y: pill.y + pill.h / 2 };

      // The empty part is the window beneath's, once the page has told where it draws.
      await waitFor("a click below the pill at the window beneath", async () => {
        await clickWith(1, below);
        return beneath.presses.length > 0;
      });
      // The pill is window main's: a click on it, then one with the other button below it, which
      // the window beneath gets after the pill's if that went through too.
      const before = beneath.presses.length;
      await clickWith(1, onPill);
      await clickWith(3, below);
      await waitFor("the right click below the pill at the window beneath", async () => beneath.presses.includes(3));
      assert.deepEqual(beneath.presses.slice(before), [3], "the click on the pill went through to the window beneath");
      await shotOfEachMonitor("1-idle-over-a-window", monitors);
      beneath.stop();
      beneath = null;

      // The right monitor goes; the window stays where no monitor shows it until the hotkey shows it.
      await monitors.unplug(RIGHT.output);
      const remaining = await monitors.listed();
      assert.deepEqual(remaining.map((m) => [m.output, m.x, m.y]), [[PRIMARY_LEFT.output, 0, 0]], "the primary moved");
      await pressKeys(KEY);
      await waitFor("window main hidden by the hotkey", async () => (await findWindow(MAIN)) === null);
      await pressKeys(KEY);
      await waitFor("window main shown again", () => findWindow(MAIN));
      const back = await waitFor("window main on the primary monitor", async () => {
        const g = await geometry(mainId);
        return g && whollyOn(g, monitors.layout[0]) ? g : null;
      });
      // Its nearest place on the primary: against its right edge, at the height it had.
      assert.deepEqual({ x: back.x, y: back.y }, { x: 2560 - main.width, y: main.y }, `not the nearest place: ${JSON.stringify(back)}`);
      await waitForFreshPaint(program, "main");
      await shotOfEachMonitor("2-after-the-right-monitor-went", monitors);
      await program.stop();
      program = null;
    } catch (e) {
      await keepFailureEvidence("FAILED-idle", e, program, output);
      throw e;
    }
  });

  it("Reset Window Position puts window main wholly on the primary when 60, 60 lies on no monitor", async () => {
    try {
      await monitors.lay([LEFT, PRIMARY]);
      const laid = await monitors.listed();
      assert.deepEqual(laid.map((m) => [m.output, m.x, m.y]).sort(), [[PRIMARY.output, 1920, 0], [LEFT.output, 0, 360]], "the layout");
      fs.mkdirSync(path.dirname(game.folders.settingsFile), { recursive: true });
      fs.writeFileSync(game.folders.settingsFile, settingsWith({ x: 300, y: 700, w: 340, h: 600 }));
      program = new Program("quillmoor-two-monitors-reset", game.folders.env(game.localAppData));
      const mainId = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
      await waitForText("the idle pill", MAIN, /idle · not in match/i);
      await game.writer.writeUntil(script.stops.lobby);
      await waitForText("the lobby's viable comps", MAIN, /viable comps/i, { timeoutMs: 30_000 });

      await clickNode(MAIN, button("Settings"), "the settings button");
      await waitForText("the settings", MAIN, /ui scale/i);
      await clickNode(MAIN, button("Reset window position"), "the reset button");
      const primary = monitors.layout.find((m) => m.primary);
      await waitFor("window main at the primary's top left", async () => {
        const g = await geometry(mainId);
        return g && g.x === primary.x + 60 && g.y === primary.y + 60;
      });
      await clickNode(MAIN, button("Back"), "the settings' back button");
      await waitForText("the lobby after the settings", MAIN, /viable comps/i);
      const reset = await steadyGeometry(mainId, "window main at rest after the reset");
      assert.ok(whollyOn(reset, primary), `window main not wholly on the primary: ${JSON.stringify(reset)}`);
      await waitForFreshPaint(program, "main");
      await shotOfEachMonitor("3-after-reset", monitors);

      const stored = await waitFor("the reset frame in settings.json", () => {
        const f = game.folders.readSettings()?.frame;
        return f && f.x === primary.x + 60 && f.y === primary.y + 60 ? f : null;
      });
      assert.ok(whollyOn({ x: stored.x, y: stored.y, width: stored.w, height: stored.h }, primary), `stored ${JSON.stringify(stored)}`);
      await program.stop();
      program = null;
    } catch (e) {
      await keepFailureEvidence("FAILED-reset", e, program, output);
      throw e;
    }
  });

  it("moved from a laptop's screen onto the taller primary, the lobby's height limit is the primary's", async () => {
    try {
      await monitors.lay([LAPTOP, PRIMARY_RIGHT_OF_LAPTOP]);
      fs.mkdirSync(path.dirname(moved.folders.settingsFile), { recursive: true });
      fs.writeFileSync(
        moved.folders.settingsFile,
        JSON.stringify({ frame: { x: 100, y: 672, w: 442, h: 700 }, opacity: null, font_scale: 1.3, overlay_token: null, sync_enabled: false }),
      );
      program = new Program("quillmoor-two-monitors-moved", moved.folders.env(moved.localAppData));
      const mainId = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
      await waitForText("the idle pill", MAIN, /idle · not in match/i);
      await moved.writer.writeUntil(script.stops.lobby);
      await waitForText("the lobby's viable comps", MAIN, /viable comps/i, { timeoutMs: 30_000 });
      // On the laptop the lobby is held to its screen, less the margin kept below it.
      const laptopCap = 768 - 40;
      const onLaptop = await waitFor("the lobby at the laptop's height limit", async () => {
        const g = await geometry(mainId);
        return g && g.height <= laptopCap && g.height >= laptopCap - 2 ? g : null;
      });
      await shotOfEachMonitor("4-lobby-on-the-laptop", monitors);

      // The user drags it onto the primary: the lobby grows past the laptop's limit, as the
      // primary lets it, and ends on the primary.
      await run("xdotool", ["windowmove", mainId, String(PRIMARY_RIGHT_OF_LAPTOP.x + 200), "100"]);
      const grown = await waitFor("the lobby taller than the laptop's limit on the primary", async () => {
        const g = await geometry(mainId);
        return g && g.x === PRIMARY_RIGHT_OF_LAPTOP.x + 200 && g.height > laptopCap + 2 ? g : null;
      }).catch((e) => {
        e.message += `; on the laptop ${JSON.stringify(onLaptop)}`;
        throw e;
      });
      const rest = await steadyGeometry(mainId, "window main at rest on the primary");
      const primary = monitors.layout.find((m) => m.primary);
      assert.ok(whollyOn(rest, primary), `window main off the primary: ${JSON.stringify({ grown, rest })}`);
      await waitForFreshPaint(program, "main");
      await shotOfEachMonitor("5-lobby-moved-onto-the-primary", monitors);
    } catch (e) {
      await keepFailureEvidence("FAILED-moved", e, program, output);
      throw e;
    }
  });
});
