// The program starts whatever stands where settings.json belongs: a named pipe nobody writes to,
// a link to /dev/zero, a 100 MB file, JSON nested a million levels deep. Window main appears with
// its idle pill and the program keeps running; a file it could not read is replaced at the next
// store, none of its values taken. Every wait is bounded and each program is stopped at the end,
// so that a start that hangs fails instead of hanging the run. Run by tests/e2e/run.sh.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { watchTreePss } from "../../tools/lib/process-tree.mjs";
import {
  findWindow,
  keepFailureEvidence,
  MAIN,
  Program,
  run,
  steadyGeometry,
  waitFor,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

// A start takes a few seconds on a busy machine; this only keeps a hung one from hanging the run.
const START_WAIT_MS = 30_000;
// The idle program's process tree stays well under this; one that reads /dev/zero to its end is
// stopped here (the machine is shared), which fails its check.
const MEMORY_CEILING_MB = 1000;

// Values a file starts with that the program must not take from a file it cannot read.
const VALUES = '"opacity": 0.5, "sync_enabled": true';
const NESTING = 999_999;

// `replaced`: a file, which the next store replaces.
const settingsFiles = [
  { name: "a named pipe nobody writes to", make: async (file) => assert.equal((await run("mkfifo", [file])).code, 0, "mkfifo") },
  { name: "a link to /dev/zero", make: (file) => fs.symlinkSync("/dev/zero", file) },
  {
    name: "a 100 MB file",
    // A JSON object, one text field making up its size.
    make: (file) => fs.writeFileSync(file, Buffer.concat([Buffer.from(`{${VALUES}, "pad":"`), Buffer.alloc(100 * 2 ** 20, "a"), Buffer.from('"}')])),
    replaced: true,
  },
  {
    name: "JSON nested a million levels deep",
    make: (file) => fs.writeFileSync(file, `{${VALUES}, "z": ${"[".repeat(NESTING)}${"]".repeat(NESTING)}}`),
    replaced: true,
  },
];
// Where window main is moved to, for a store.
const MOVED_TO = { x: 310, y: 210 };

describe("settings.json that is not a settings file", () => {
  const around = new GameSurroundings("settings-file");
  let program;

  before(() => around.open());
  after(() => around.close({ program }));

  for (const { name, make, replaced = false } of settingsFiles) {
    const replacedToo = replaced ? "; a store replaces the file, none of its values taken" : "";
    it(`${name}: window main appears and the program keeps running${replacedToo}`, async () => {
      const stem = name.replace(/\W+/g, "-");
      const { folders, localAppData } = around.place({ sub: stem });
      fs.mkdirSync(path.dirname(folders.settingsFile), { recursive: true });
      await make(folders.settingsFile);
      const startedAt = Date.now();
      program = new Program(`settings-file-${stem}`, folders.env(localAppData));
      const memory = watchTreePss(program.child.pid, { ceilingKb: MEMORY_CEILING_MB * 1024, onCeiling: () => program.child.kill("SIGKILL") });
      let shownAfterMs = null;
      try {
        const shown = await waitFor(`a visible window titled "${MAIN}" (or the program's end)`, async () => (program.running ? findWindow(MAIN) : "ended"), {
          timeoutMs: START_WAIT_MS,
        });
        assert.notEqual(shown, "ended", `the program ended before its window appeared: ${JSON.stringify(program.exited)}`);
        shownAfterMs = Date.now() - startedAt;
        await waitForText("the idle pill", MAIN, /idle · not in match/i);
        if (replaced) {
          // A move made before the window has settled at its first place can be undone by it.
          await waitForFreshPaint(program, "main");
          await steadyGeometry(shown, "window main at rest after its start");
          await run("xdotool", ["windowmove", shown, String(MOVED_TO.x), String(MOVED_TO.y)]);
          const stored = await waitFor("the moved frame stored over the file", () => {
            const s = folders.readSettings();
            return s?.frame?.x === MOVED_TO.x && s?.frame?.y === MOVED_TO.y && s;
          });
          assert.deepEqual({ opacity: stored.opacity, sync_enabled: stored.sync_enabled }, { opacity: null, sync_enabled: false }, "values taken from the file");
        }
        assert.ok(program.running, `the program ended: ${JSON.stringify(program.exited)}`);
      } catch (e) {
        if (memory.overCeiling) e.message += ` (stopped past ${MEMORY_CEILING_MB} MB)`;
        await keepFailureEvidence(`settings-file-FAILED-${stem}`, e, program);
        throw e;
      } finally {
        memory.stop();
        console.log(`settings.json as ${name}: ${JSON.stringify({ windowAfterMs: shownAfterMs, peakPssMb: Math.round(memory.peakKb / 1024), overCeiling: memory.overCeiling })}`);
        await program.stop();
      }
    });
  }
});
