// The stored frame under a window manager that reparents the window into a larger frame of its
// own (weston's XWayland manager: 32 px of shadow on each side). What is stored is the window's
// own size, the one a start restores, so starts with no move change nothing: the window comes back
// at the same place and size each time, and settings.json stays byte for byte as it was.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { findWindow, keepFailureEvidence, MAIN, outputDir, Program, run, screenshot, waitFor, waitForFreshPaint } from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";
import { Weston } from "./lib/weston.mjs";

const output = path.join(path.dirname(outputDir), "e2e-frame-reparenting");

/** The window's own place on the screen and its own size, whatever frame is around it. */
async function ownGeometry(id) {
  const { code, stdout } = await run("xwininfo", ["-id", id]);
  if (code !== 0) return null;
  const read = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
  return { x: read("Absolute upper-left X"), y: read("Absolute upper-left Y"), width: read("Width"), height: read("Height") };
}

/** Whether `id` sits in a frame window the manager made rather than right on the root. */
async function reparented(id) {
  const { stdout } = await run("xwininfo", ["-id", id, "-tree"]);
  const parent = /Parent window id: (0x[0-9a-f]+)/.exec(stdout)?.[1];
  const { stdout: root } = await run("xwininfo", ["-root"]);
  return parent !== undefined && parent !== /Window id: (0x[0-9a-f]+)/.exec(root)?.[1];
}

describe("the stored frame under a reparenting window manager", () => {
  const around = new GameSurroundings("frame-reparenting", { output });
  const { folders, localAppData } = around.place();
  let weston;
  let program;

  before(async () => {
    await around.open({ fresh: true });
    weston = await Weston.start();
    weston.use();
  });

  after(async () => {
    await around.close({ program, settingsOf: folders });
    await weston?.stop();
  });

  it("stores the window's own size, and three starts with no move leave settings.json as it was", async () => {
    try {
      let first = null;
      let stored = null;
      for (const start of [1, 2, 3, 4]) {
        program = new Program(`quillmoor-reparenting-${start}`, folders.env(localAppData));
        const id = await waitFor(`a visible window titled "${MAIN}" (start ${start})`, () => findWindow(MAIN));
        await waitForFreshPaint(program, "main");
        assert.ok(await reparented(id), "the window manager did not reparent window main");
        if (start === 1) {
          // The first start has no frame to restore: the page's height fitting gives it one, which
          // must be the window's own size, not the manager's frame around it.
          first = await ownGeometry(id);
          await waitFor("the window's own size in settings.json", async () => {
            const frame = folders.readSettings()?.frame;
            const own = await ownGeometry(id);
            first = own;
            return frame && frame.w === own.width && frame.h === own.height;
          }).catch((e) => {
            e.message += `; stored ${JSON.stringify(folders.readSettings()?.frame)}, the window ${JSON.stringify(first)}`;
            throw e;
          });
          stored = fs.readFileSync(folders.settingsFile);
        } else {
          const now = await ownGeometry(id);
          assert.deepEqual(now, first, `start ${start}: the window came back elsewhere or at another size`);
        }
        await screenshot(`start-${start}`, output);
        await program.stop();
        program = null;
      }
      assert.ok(fs.readFileSync(folders.settingsFile).equals(stored), "settings.json changed with no move");
    } catch (e) {
      await keepFailureEvidence("FAILED", e, program, output);
      throw e;
    }
  });
});
