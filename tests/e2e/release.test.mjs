// The program users install: the release build, installed into a temporary prefix as `make
// install` does, started with its desktop entry's own command line and no LOCALAPPDATA (as from
// the menu), shows window main and says which log folder it follows: the Wine prefix's in the home
// when the game has written there, and plainly that the folder does not exist when nothing is
// there. It talks to the real service, which is out of reach here; only its window and its words
// (and its page's idle pill) are looked at. Run by tests/e2e/run.sh after `make release`.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  findWindow,
  findWindows,
  isViewable,
  keepFailureEvidence,
  MAIN,
  outputDir,
  Program,
  repoRoot,
  run,
  screenshot,
  waitFor,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";

const releaseDir = path.resolve(repoRoot, process.env.QLM_RELEASE_DIR ?? "build-release");
const output = path.join(path.dirname(outputDir), "e2e-release");
const USER = "player";
const userLogs = (home) => path.join(home, ".wine/drive_c/users", USER, "AppData/Local/Blizzard/Hearthstone/Logs");

/**
 * The argument list of a desktop entry's Exec value: words split at blanks, double quotes with
 * their backslash escapes, field codes (%u and the like) dropped.
 */
function execArguments(value) {
  const args = [];
  let word = null;
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if (c === " ") {
      if (word !== null) args.push(word);
      word = null;
    } else if (c === '"') {
      word ??= "";
      for (i++; i < value.length && value[i] !== '"'; i++) word += value[i] === "\\" ? value[++i] : value[i];
    } else {
      word = (word ?? "") + c;
    }
  }
  if (word !== null) args.push(word);
  return args.filter((a) => !/^%[a-zA-Z]$/.test(a));
}

describe("the installed release program, started as its desktop entry starts it", () => {
  let work;
  let prefix;
  let command;
  let program;

  before(async () => {
    const built = path.join(releaseDir, "overlay/core/quillmoor");
    assert.ok(fs.existsSync(built), `${built} is missing: make release builds it`);
    work = fs.mkdtempSync(path.join(os.tmpdir(), "qlm-e2e-release-"));
    prefix = path.join(work, "prefix");
    const install = await run("cmake", ["--install", releaseDir, "--prefix", prefix]);
    assert.equal(install.code, 0, `cmake --install failed:\n${install.stdout}${install.stderr}`);
    const entry = fs.readFileSync(path.join(prefix, "share/applications/com.quillmoor.overlay.desktop"), "utf8");
    const exec = entry.match(/^Exec=(.*)$/m);
    assert.ok(exec, `no Exec line in the desktop entry:\n${entry}`);
    command = execArguments(exec[1]);
    assert.equal(command[0], path.join(prefix, "bin/quillmoor"), `the entry does not start the installed program: ${exec[0]}`);
  });

  after(async () => {
    await program?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  /** Starts the installed program in `home` as the desktop would: no LOCALAPPDATA, no WINEPREFIX. */
  async function startFromTheMenu(name, home) {
    const env = {
      ...process.env,
      HOME: home,
      USER,
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
      G_MESSAGES_DEBUG: "qlm-shell", // the shell's fresh-paint lines, waited for below
    };
    delete env.LOCALAPPDATA;
    delete env.WINEPREFIX;
    fs.mkdirSync(home, { recursive: true });
    program = new Program(name, env, command.slice(1), { file: command[0] });
    const id = await waitFor(`a visible window titled "${MAIN}"`, () => program.running && findWindow(MAIN), { timeoutMs: 60_000 });
    assert.ok(await isViewable(id), "window main is not viewable");
    // Its embedded page runs: the idle pill, drawn.
    await waitForText("the idle pill", MAIN, /idle · not in match/i, { timeoutMs: 60_000 });
    await waitForFreshPaint(program, "main", 0, { timeoutMs: 60_000 });
    await screenshot(name, output);
  }

  async function stop() {
    const ended = await program.stop();
    program = null;
    await waitFor("the ended program's windows gone", async () => (await findWindows(MAIN)).length === 0);
    return ended;
  }

  /** Waits until the program's output holds `text`. */
  const said = (what, text) => waitFor(what, () => program.output().includes(text), { timeoutMs: 30_000 });

  it("follows the Logs folder of the Wine prefix in the home", async () => {
    const home = path.join(work, "home-wine");
    const logs = userLogs(home);
    fs.mkdirSync(path.join(logs, "Hearthstone_2026_12_17_18_00_00"), { recursive: true });
    fs.writeFileSync(path.join(logs, "Hearthstone_2026_12_17_18_00_00/Power.log"), "");
    try {
      await startFromTheMenu("release-wine", home);
      await said("the start-up line naming the prefix's Logs folder", `quillmoor: following the game's log folder ${logs}\n`);
      assert.ok(!program.output().includes("does not exist"), "the program says an existing folder does not exist");
      await stop();
    } catch (e) {
      await keepFailureEvidence("FAILED-wine", e, program, output);
      throw e;
    }
  });

  it("says that the folder it waits for does not exist, and how to point it at the game", async () => {
    const home = path.join(work, "home-empty");
    const logs = userLogs(home);
    try {
      await startFromTheMenu("release-nothing", home);
      await said("the start-up line naming ~/.wine's Logs folder", `quillmoor: following the game's log folder ${logs}\n`);
      const line = await said("the line saying the folder does not exist", `quillmoor: ${logs} does not exist;`).then(
        () => program.output().split("\n").find((l) => l.startsWith(`quillmoor: ${logs} does not exist;`)),
      );
      assert.match(line, /LOCALAPPDATA/);
      assert.match(line, /WINEPREFIX/);
      await stop();
    } catch (e) {
      await keepFailureEvidence("FAILED-nothing", e, program, output);
      throw e;
    }
  });
});
