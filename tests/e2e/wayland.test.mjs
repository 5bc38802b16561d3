// The desktops people run, beside the X11 session of the other files: a Wayland session with
// XWayland (headless weston, WAYLAND_DISPLAY set as a session sets it, DISPLAY only as XWayland
// gives it), one without XWayland, and a session bus with no tray host and no Secret Service. The
// program starts in each, shows its window and says in the overlay what the desktop lacks; where
// the window is an X11 one its hotkey works and three starts leave the stored frame as it was;
// where it is not, the stored frame is not touched. Screenshots in build/test-output/e2e/.
// Run by tests/e2e/run.sh (Xvfb for the third session, a D-Bus session with a keyring and a tray
// host for the first two).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { gameScript } from "../../tools/gen-power-log/game-script.mjs";
import {
  accessibleNodes,
  binary,
  clickNode,
  findWindow,
  isViewable,
  keepFailureEvidence,
  MAIN,
  outputDir,
  pressKeys,
  Program,
  readableText,
  restartAccessibilityReader,
  run,
  screenshot,
  steadyGeometry,
  waitFor,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";
import { SessionBus, TrayHost, Weston } from "./lib/sessions.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

// A frame as an earlier run stored it, inside the 1280 x 1024 output.
const STORED = { frame: { x: 200, y: 150, w: 340, h: 320 }, opacity: null, font_scale: null, overlay_token: null, sync_enabled: false };
const button = (name) => (n) => n.role === "push button" && n.name === name;

/** Writes settings.json as an earlier run left it and answers its bytes. */
function storeSettings(folders) {
  fs.mkdirSync(path.dirname(folders.settingsFile), { recursive: true });
  // As the program writes it, so that a rewrite of the same frame reads the same.
  const text = JSON.stringify(STORED, null, 2);
  fs.writeFileSync(folders.settingsFile, text, { mode: 0o600 });
  return text;
}

/**
 * Waits until settings.json has stayed the same for two seconds of polls (four times the frame
 * writer's quiet time), so that a frame the program would store is in the file; answers its text.
 */
async function settledSettings(folders) {
  let last = null;
  let same = 0;
  await waitFor("settings.json at rest", () => {
    const now = fs.existsSync(folders.settingsFile) ? fs.readFileSync(folders.settingsFile, "utf8") : null;
    same = now === last ? same + 1 : 0;
    last = now;
    return same >= 20;
  });
  return last;
}

/** Sets process.env values for the harness's own tools (xdotool, the accessibility reader) until undone. */
function useEnv(values) {
  const before = Object.fromEntries(Object.keys(values).map((k) => [k, process.env[k]]));
  for (const [k, v] of Object.entries(values)) {
    if (v === undefined) delete process.env[k];
    else process.env[k] = v;
  }
  return () => useEnv(before);
}

const withEvidence = (stem, program, body) => async () => {
  try {
    await body();
  } catch (e) {
    await keepFailureEvidence(`wayland-FAILED-${stem}`, e, program());
    throw e;
  }
};

describe("a Wayland session with XWayland", () => {
  const around = new GameSurroundings("wayland-xwayland");
  const script = gameScript("1");
  const game = around.place({ sub: "game", lines: script.lines });
  const restarts = around.place({ sub: "restarts" });
  const weston = new Weston("xwayland", { xwayland: true });
  let program;
  let undoEnv = () => {};

  before(async () => {
    await around.open();
    await weston.start();
    undoEnv = useEnv({ DISPLAY: weston.xDisplay });
  });

  after(async () => {
    await around.close({ program, settingsOf: game.folders });
    undoEnv();
    await weston.stop();
  });

  it(
    "stays up, shows its window as an X11 one, takes the hotkey, comes back at a second start, and a game reaches the lobby",
    withEvidence("xwayland", () => program, async () => {
      const env = weston.env(game.folders.env(game.localAppData));
      program = new Program("quillmoor-wayland-xwayland", env);
      program.env = env;
      const mainId = await waitFor(`a visible window titled "${MAIN}" on XWayland`, () => program.running && findWindow(MAIN), {
        timeoutMs: 60_000,
      });
      assert.ok(await isViewable(mainId), "window main is not viewable");
      await waitForText("the idle pill", MAIN, /idle · not in match/i, { timeoutMs: 60_000 });
      await waitForFreshPaint(program, "main");
      assert.doesNotMatch(program.output(), /no hotkey/, "the hotkey was not registered");
      assert.doesNotMatch(program.output(), /GDK_BACKEND/);

      await pressKeys("ctrl+shift+b");
      await waitFor("window main hidden by the hotkey", async () => !(await isViewable(mainId)));
      await pressKeys("ctrl+shift+b");
      await waitFor("window main shown by the hotkey", () => isViewable(mainId));

      // Hidden by the hotkey, brought back by starting the program again, as from the menu.
      await pressKeys("ctrl+shift+b");
      await waitFor("window main hidden again", async () => !(await isViewable(mainId)));
      const second = await run(binary, [], { env: program.env, timeout: 60_000 });
      assert.equal(second.code, 0, `the second start ended with ${second.code}: ${second.stderr.slice(-2000)}`);
      await waitFor("window main shown by the second start", () => isViewable(mainId));
      assert.ok(program.running, "the running program ended at the second start");

      await game.writer.writeUntil(script.stops.lobby);
      await waitForText("the lobby's viable comps", MAIN, /viable comps/i, { timeoutMs: 60_000 });
      await waitForFreshPaint(program, "main");
      await weston.screenshot(path.join(outputDir, "wayland-xwayland-lobby.png"));
      // The window as XWayland holds it, beside what the compositor shows of it.
      await run("import", ["-window", mainId, path.join(outputDir, "wayland-xwayland-lobby-window.png")]);
      assert.ok(program.running, "the program ended");
      await program.stop();
    }),
  );

  // Written to hold once the stored frame is the window's own under a reparenting manager.
  it(
    "three starts with no move leave settings.json byte for byte as it was",
    withEvidence("restarts", () => program, async () => {
      const stored = storeSettings(restarts.folders);
      // A first run: the game's logging is switched on at start 1, whose overlay says so; the
      // later starts have nothing to say. Each start's window must come back where it was.
      fs.rmSync(path.join(restarts.localAppData, "Blizzard", "Hearthstone", "log.config"));
      for (let start = 1; start <= 3; start++) {
        program = new Program(`quillmoor-wayland-restart-${start}`, weston.env(restarts.folders.env(restarts.localAppData)));
        const mainId = await waitFor(`window main of start ${start}`, () => program.running && findWindow(MAIN), { timeoutMs: 60_000 });
        await waitForText("the idle pill", MAIN, /idle · not in match/i, { timeoutMs: 60_000 });
        await waitForFreshPaint(program, "main");
        await steadyGeometry(mainId);
        const now = await settledSettings(restarts.folders);
        if (start === 3) await weston.screenshot(path.join(outputDir, "wayland-xwayland-third-start.png"));
        await program.stop();
        assert.equal(now, stored, `settings.json after start ${start}`);
      }
    }),
  );
});

describe("a Wayland session without XWayland", () => {
  const around = new GameSurroundings("wayland-bare");
  const { folders, localAppData } = around.place();
  const weston = new Weston("bare", { xwayland: false });
  let program;

  before(async () => {
    await around.open();
    await weston.start();
  });

  after(async () => {
    await around.close({ program, settingsOf: folders });
    await weston.stop();
  });

  it(
    "stays up with the idle pill and the notice, says on stderr that there is no hotkey, and leaves the stored frame",
    withEvidence("bare", () => program, async () => {
      const stored = storeSettings(folders);
      program = new Program("quillmoor-wayland-bare", weston.env(folders.env(localAppData)));
      await waitForText("the idle pill", MAIN, /idle · not in match/i, { timeoutMs: 60_000 });
      await waitForText("the notice", MAIN, /Not on this desktop: hotkey\./, { timeoutMs: 60_000 });
      await waitForFreshPaint(program, "main");
      await weston.screenshot(path.join(outputDir, "wayland-bare-idle.png"));
      assert.match(program.output(), /^quillmoor: no hotkey: this session has no X11 display/m);
      assert.equal(await settledSettings(folders), stored, "settings.json changed");
      assert.ok(program.running, "the program ended");
    }),
  );
});

describe("a session with no tray host and no Secret Service", () => {
  const around = new GameSurroundings("bare-bus");
  const script = gameScript("1");
  const { folders, localAppData, writer } = around.place({ lines: script.lines });
  // The accessibility bus only: no keyring, no tray host, nothing that would start one.
  const bus = new SessionBus("bare", ["org.a11y.Bus"]);
  let program;
  let tray;
  let undoEnv = () => {};

  before(async () => {
    await around.open();
    await bus.start();
    undoEnv = useEnv({ DBUS_SESSION_BUS_ADDRESS: bus.address });
  });

  after(async () => {
    await tray?.stop();
    await around.close({ program, settingsOf: folders });
    undoEnv();
    await bus.stop();
  });

  it(
    "starts, and its notice and settings view name both; a tray host that comes later gets the menu, its key named",
    withEvidence("bare-bus", () => program, async () => {
      program = new Program("quillmoor-bare-bus", bus.env(folders.env(localAppData)));
      const mainId = await waitFor(`a visible window titled "${MAIN}"`, () => program.running && findWindow(MAIN), { timeoutMs: 60_000 });
      assert.ok(await isViewable(mainId));
      restartAccessibilityReader();
      await waitForText("the notice", MAIN, /Not on this desktop: tray icon, keyring\./, { timeoutMs: 60_000 });
      assert.match(program.output(), /^quillmoor: no tray icon: no tray host is running/m);
      assert.match(program.output(), /^quillmoor: no keyring: no Secret Service is running/m);
      await waitForFreshPaint(program, "main");
      await screenshot("bare-bus-idle");

      await writer.writeUntil(script.stops.lobby);
      await waitForText("the lobby's viable comps", MAIN, /viable comps/i, { timeoutMs: 60_000 });
      await clickNode(MAIN, button("Settings"), "the settings button");
      await waitForText("the tray's line", MAIN, /No tray icon: no tray host is running\./);
      await waitForText("the keyring's line", MAIN, /No keyring: no Secret Service is running\./);
      await waitForFreshPaint(program, "main");
      await screenshot("bare-bus-settings");

      tray = new TrayHost(bus.env(process.env));
      await tray.start();
      assert.deepEqual((await tray.menu())[0], "Show Overlay  (Ctrl+Shift+B)");
      // The settings view follows: the keyring's line stays, the tray's goes.
      await waitFor("the tray's line gone from the settings", async () => {
        const text = readableText(await accessibleNodes(), MAIN);
        return /No keyring: no Secret Service is running\./.test(text) && !/No tray icon/.test(text);
      });
      await screenshot("bare-bus-settings-tray-later");
      assert.ok(program.running, "the program ended");
    }),
  );
});
