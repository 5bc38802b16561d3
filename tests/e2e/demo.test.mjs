// The demo as a user starts it, stopped by a signal to its own process once the overlay is up: it
// ends with everything it started (fixture service, program, game writer, and Xvfb and the bus
// when it started them), removes its temporary folders and leaves nothing in the user's home.
// Headless (its own Xvfb and session bus) and on a display (this run's Xvfb and bus, as a user's
// desktop). Run by tests/e2e/run.sh, one file at a time: the demo's fixture service takes the
// build's fixed port.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, it } from "node:test";
import { buildDir, repoRoot, waitFor } from "./lib/harness.mjs";

const demoScript = path.join(repoRoot, "tools/demo/demo.sh");
const signalCodes = { SIGINT: 130, SIGTERM: 143 };

/**
 * The live processes whose environment carries `tag`: all that the demo started, however far
 * down and whatever session or group they moved to. A zombie has ended and is not counted.
 */
function processesTagged(tag) {
  const found = [];
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(tag)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
      if (stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")) continue;
      found.push({ pid: Number(pid), cmd: fs.readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0").join(" ").trim() });
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

/** Every path under `dir`, relative to it. */
function listing(dir) {
  return fs.readdirSync(dir, { recursive: true }).sort();
}

const cases = [
  { name: "headless, SIGTERM", display: false, signal: "SIGTERM" },
  { name: "headless, SIGINT", display: false, signal: "SIGINT" },
  { name: "on a display, SIGTERM", display: true, signal: "SIGTERM" },
  { name: "on a display, SIGINT", display: true, signal: "SIGINT" },
];

describe("the demo stopped by a signal", () => {
  for (const c of cases) {
    it(`${c.name}: ends all it started and leaves the user's folders alone`, async () => {
      const root = fs.mkdtempSync(path.join(os.tmpdir(), "qlm-e2e-demo-"));
      const home = path.join(root, "home");
      const tmp = path.join(root, "tmp");
      fs.mkdirSync(home);
      fs.mkdirSync(tmp);
      const tag = `QLM_DEMO_TEST_TAG=${randomUUID()}`;
      const env = { ...process.env, HOME: home, TMPDIR: tmp, QLM_BUILD_DIR: buildDir, DEMO_PACE_MS: "1" };
      // A user's home with the usual defaults: no XDG folders named, so all would land in it.
      for (const name of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"]) delete env[name];
      if (!c.display) delete env.DISPLAY;
      // Long holds: the game is still being played when the signal comes, so it is the signal
      // that ends the demo.
      env.DEMO_HOLD_MS = "600000";
      env[tag.split("=")[0]] = tag.split("=")[1];

      const demo = spawn(demoScript, [], { env, stdio: ["ignore", "pipe", "pipe"] });
      let output = "";
      demo.stdout.on("data", (d) => (output += d));
      demo.stderr.on("data", (d) => (output += d));
      const exit = new Promise((resolve) => demo.on("exit", (code, signal) => resolve({ code, signal })));
      let exited = null;
      exit.then((e) => (exited = e));
      try {
        const up = await waitFor("the overlay up", () => exited ?? /demo: overlay running/.test(output), { timeoutMs: 120_000 });
        assert.equal(up, true, `the demo ended before its overlay was up: ${JSON.stringify(up)}`);
        // What it started is seen by the tag, so that nothing seen after the end is no proof.
        const started = await waitFor(
          "the fixture service, the program and the game writer",
          () => {
            const cmds = processesTagged(tag).map((p) => p.cmd);
            const want = ["fixture-service/server.mjs", "overlay/core/quillmoor", "play-game.mjs", ...(c.display ? [] : ["Xvfb"])];
            return want.every((w) => cmds.some((cmd) => cmd.includes(w))) && cmds;
          },
          { timeoutMs: 60_000 },
        );
        assert.equal(started.some((cmd) => cmd.includes("Xvfb")), !c.display, "Xvfb only when it has no display");

        demo.kill(c.signal);
        const watchdog = setTimeout(() => demo.kill("SIGKILL"), 90_000); // a demo deaf to the signal
        const result = await exit;
        clearTimeout(watchdog);
        assert.deepEqual(result, { code: signalCodes[c.signal], signal: null }, "ended by the signal");
        assert.deepEqual(processesTagged(tag), [], "processes it started still run");
        assert.deepEqual(listing(home), [], "written into the user's home");
        assert.deepEqual(listing(tmp), [], "temporary folders left behind");
      } catch (error) {
        error.message += `\n--- demo output ---\n${output.slice(-3000)}`;
        throw error;
      } finally {
        if (exited === null) demo.kill("SIGKILL");
        for (const p of processesTagged(tag)) {
          try {
            process.kill(p.pid, "SIGKILL");
          } catch {
            // already gone
          }
        }
        fs.rmSync(root, { recursive: true, force: true });
      }
    });
  }
});
