// The running program, with every debug message on: Ctrl+Shift+B held down hides window main once
// however often the key repeats, and the next press shows it once; a second start with a connect
// link hands the link's token to the running program and ends, and the token shows in no output;
// then links to another account, ten thousand in one start, ask in the overlay and change
// nothing while the user keeps the account.
// Run by tests/e2e/run.sh (Xvfb, a D-Bus session, a keyring).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import { after, before, describe, it } from "node:test";
import {
  accessibleNodes,
  binary,
  clickNode,
  findWindow,
  isViewable,
  keepFailureEvidence,
  MAIN,
  Program,
  readableText,
  run,
  storedToken,
  waitFor,
  waitForConnected,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

const KEY = "ctrl+shift+b";
// Repeats of the held key to see before its release: the server repeats a held key's press some
// 25 times a second once its auto-repeat delay has passed.
const REPEATS = 10;
// The token as the link carries it, and as the program must keep it.
const LINK = "qlm://connect?token=abc%2Bd%7Ee";
const TOKEN = "abc+d~e";

/** How many presses and releases of the shortcut the program has acted on (its debug lines). */
function shortcutLines(program) {
  const text = program.output();
  return { pressed: text.match(/shortcut \S+: pressed$/gm)?.length ?? 0, released: text.match(/shortcut \S+: released$/gm)?.length ?? 0 };
}

/** Every map and unmap of window `id` through xev, from its start. */
class MappingLog {
  constructor(id) {
    this.id = id;
    this.text = "";
    this.marks = 0;
    this.xev = spawn("xev", ["-id", id, "-event", "structure", "-event", "property"], { stdio: ["ignore", "pipe", "inherit"] });
    this.xev.stdout.on("data", (d) => (this.text += d));
  }

  /**
   * Resolves once xev has read everything the server sent it before now: a property of a new name
   * set on the window, reported back (set again until it is: xev may not be listening yet).
   */
  async sync() {
    const mark = `_QLM_E2E_MARK_${++this.marks}`;
    await waitFor(`xev's report of ${mark}`, async () => {
      if (this.text.includes(`(${mark})`)) return true;
      await run("xprop", ["-id", this.id, "-f", mark, "8s", "-set", mark, "1"]);
      return false;
    });
  }

  /** "map" and "unmap", in the order the server made them. */
  changes() {
    return [...this.text.matchAll(/^(Map|Unmap)Notify event, serial \d+, synthetic NO/gm)].map((m) => m[1].toLowerCase());
  }

  stop() {
    this.xev.kill();
  }
}

describe("the running program: the hotkey held, and a connect link", () => {
  const around = new GameSurroundings("hotkey-and-link");
  const { folders, localAppData } = around.place();
  const env = { ...folders.env(localAppData), G_MESSAGES_DEBUG: "all" };
  let program;
  let mainId;

  before(async () => {
    await around.open();
    program = new Program("quillmoor-hotkey-and-link", env);
    mainId = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
    await waitForText("the idle pill", MAIN, /idle · not in match/i);
    await waitForFreshPaint(program, "main");
  });

  after(() => around.close({ program, settingsOf: folders }));

  const withEvidence = (stem, body) => async () => {
    try {
      await body();
    } catch (e) {
      await keepFailureEvidence(`hotkey-and-link-FAILED-${stem}`, e, program);
      throw e;
    }
  };

  it(
    "a held Ctrl+Shift+B hides window main once, and the next press shows it once",
    withEvidence("hotkey", async () => {
      assert.ok(await isViewable(mainId), "window main is not visible before the hotkey");
      const mapping = new MappingLog(mainId);
      try {
        await mapping.sync();
        const start = shortcutLines(program);
        await run("xdotool", ["keydown", KEY]);
        await waitFor(`${REPEATS} repeats of the held key`, () => shortcutLines(program).pressed >= start.pressed + 1 + REPEATS);
        await run("xdotool", ["keyup", KEY]);
        await waitFor("the held key's release", () => shortcutLines(program).released === start.released + 1);
        await mapping.sync();
        assert.deepEqual(mapping.changes(), ["unmap"], "the held key did not hide window main exactly once");

        const held = shortcutLines(program);
        await run("xdotool", ["key", KEY]);
        await waitFor("the next press and its release", () => {
          const now = shortcutLines(program);
          return now.pressed === held.pressed + 1 && now.released === held.released + 1;
        });
        await mapping.sync();
        assert.deepEqual(mapping.changes(), ["unmap", "map"], "the next press did not show window main exactly once");
        assert.ok(await isViewable(mainId), "window main is not visible after the next press");
      } finally {
        mapping.stop();
        // The display outlives this file: no key stays down for the next.
        await run("xdotool", ["keyup", KEY]);
      }
    }),
  );

  it(
    "a second start hands its connect link to the running program and ends; the token is in no output",
    withEvidence("link", async () => {
      const second = await run(binary, [LINK], { env, timeout: 60_000 });
      assert.equal(second.code, 0, `the second start ended with ${second.code}: ${second.stderr.slice(-2000)}`);
      const settings = await waitForConnected(folders.settingsFile, TOKEN);
      assert.equal(settings.overlay_token, null, "the token is in settings.json beside the credential store");
      assert.ok(program.running, "the running program ended when the link arrived");
      assert.match(program.output(), /deep links arrived/, "the running program did not say that the link arrived");
      const outputs = {
        "the running program's output": program.output(),
        "the second start's output": second.stdout + second.stderr,
        "settings.json": fs.readFileSync(folders.settingsFile, "utf8"),
      };
      for (const [where, text] of Object.entries(outputs)) {
        for (const form of [TOKEN, "abc%2Bd", "d%7Ee"]) assert.ok(!text.includes(form), `${where} holds the token as ${JSON.stringify(form)}`);
      }
    }),
  );

  it(
    "ten thousand links to another account in one start ask in the overlay; keeping the account keeps the token",
    withEvidence("other-account", async () => {
      const links = Array.from({ length: 10_000 }, (_, i) => `qlm://connect?token=other-${i}`);
      const second = await run(binary, links, { env, timeout: 60_000 });
      assert.equal(second.code, 0, `the second start ended with ${second.code}: ${second.stderr.slice(-2000)}`);
      await waitForText("the question about another account", MAIN, /another account/i);
      assert.equal(await storedToken(), TOKEN, "the token was replaced before the user answered");
      await clickNode(MAIN, (n) => n.role === "push button" && n.name === "Keep current account", "the keep button");
      await waitFor("the question gone", async () => !/another account/i.test(readableText(await accessibleNodes(), MAIN)));
      assert.equal(await storedToken(), TOKEN, "keeping the account replaced the token");
    }),
  );
});
