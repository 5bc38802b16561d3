// Window main at GDK scale 2, dragged to odd physical places: settings.json keeps each place in
// logical pixels, halves rounded away from zero, and every store from the first drag on keeps the
// one size, 340 wide, that the window still has at rest. Run by tests/e2e/run.sh.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  findWindow,
  keepFailureEvidence,
  MAIN,
  outputDir,
  Program,
  run,
  steadyGeometry,
  waitFor,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

const output = path.join(path.dirname(outputDir), "e2e-frame-scale");
// Physical places the window is moved to, and the logical places stored for them.
const DRAGS = [
  { to: { x: 301, y: 201 }, stored: { x: 151, y: 101 } },
  { to: { x: 303, y: 205 }, stored: { x: 152, y: 103 } },
  { to: { x: 1001, y: 11 }, stored: { x: 501, y: 6 } },
  { to: { x: 7, y: 9 }, stored: { x: 4, y: 5 } },
];

/** Every frame settings.json holds while it runs, each change once, in order. */
class FrameLog {
  constructor(folders) {
    this.frames = [];
    const look = () => {
      const frame = folders.readSettings()?.frame;
      if (frame && JSON.stringify(frame) !== JSON.stringify(this.frames.at(-1))) this.frames.push(frame);
    };
    // The frame writer stores once a burst of moves has been quiet for half a second: two stores
    // are never closer than that.
    this.timer = setInterval(look, 50);
    look();
  }

  stop() {
    clearInterval(this.timer);
  }
}

describe("window main dragged at scale 2", () => {
  const around = new GameSurroundings("frame-scale", { output });
  const { folders, localAppData } = around.place();
  let program;

  before(() => around.open({ fresh: true }));
  after(() => around.close({ program, settingsOf: folders }));

  it("stores each drag's place in logical pixels, halves away from zero, and one size throughout", async () => {
    let log;
    try {
      program = new Program("quillmoor-scale-two", { ...folders.env(localAppData), GDK_SCALE: "2" });
      const mainId = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
      await waitForText("the idle pill", MAIN, /idle · not in match/i);
      await waitForFreshPaint(program, "main");
      // A move made before the window has settled at its first place can be undone by it.
      await steadyGeometry(mainId, "window main at rest after its start");
      log = new FrameLog(folders);
      // Where in the log each drag's store stands.
      const at = [];
      for (const { to, stored } of DRAGS) {
        await run("xdotool", ["windowmove", mainId, String(to.x), String(to.y)]);
        const found = await waitFor(`the drag to ${to.x},${to.y} stored at ${stored.x},${stored.y}`, () => {
          const i = log.frames.findIndex((f, i) => i > (at.at(-1) ?? -1) && f.x === stored.x && f.y === stored.y);
          return i >= 0 && { i };
        });
        at.push(found.i);
      }
      const first = at[0];
      const rest = await steadyGeometry(mainId, "window main at rest after the drags");
      log.stop();
      const { w, h } = log.frames[first];
      assert.equal(w, 340, `the first drag stored ${JSON.stringify(log.frames[first])}`);
      assert.deepEqual({ width: rest.width, height: rest.height }, { width: 2 * w, height: 2 * h }, "the window's physical size at rest");
      const sized = log.frames.slice(first).filter((f) => f.w !== w || f.h !== h);
      assert.deepEqual(sized, [], `stores with another size than the first drag's ${w} x ${h}`);
    } catch (e) {
      await keepFailureEvidence("FAILED", e, program, output);
      throw e;
    } finally {
      log?.stop();
    }
  });
});
