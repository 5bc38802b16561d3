// The program users install: the release build, installed into a temporary prefix as `make
// install` does, with a valid desktop entry that claims qlm:// links and a desktop database that
// knows it; started with the entry's own command line and no LOCALAPPDATA (as from the menu), it
// shows window main and says which log folder it follows: the Wine prefix's in the home when the
// game has written there, and plainly that the folder does not exist when nothing is there. A
// connect link opened through the desktop reaches it; uninstalling, as `make uninstall` does,
// leaves nothing of it behind. It talks to the real service, which is out of reach here; only its
// window, its words, its page's idle pill and its settings are looked at. Run by tests/e2e/run.sh
// after `make release`.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  appId,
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
  waitForConnected,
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
  let entryFile;
  let installed;
  let command;
  let program;

  before(async () => {
    const built = path.join(releaseDir, "overlay/core/quillmoor");
    assert.ok(fs.existsSync(built), `${built} is missing: make release builds it`);
    work = fs.mkdtempSync(path.join(os.tmpdir(), "qlm-e2e-release-"));
    prefix = path.join(work, "prefix");
    const install = await run("cmake", ["--install", releaseDir, "--prefix", prefix]);
    assert.equal(install.code, 0, `cmake --install failed:\n${install.stdout}${install.stderr}`);
    // This install's list, as make install keeps it for make uninstall: another install of the
    // build rewrites the build's own.
    installed = path.join(work, "installed-files.txt");
    fs.copyFileSync(path.join(releaseDir, "install_manifest.txt"), installed);
    entryFile = path.join(prefix, "share/applications", `${appId}.desktop`);
    const entry = fs.readFileSync(entryFile, "utf8");
    const exec = entry.match(/^Exec=(.*)$/m);
    assert.ok(exec, `no Exec line in the desktop entry:\n${entry}`);
    command = execArguments(exec[1]);
    assert.equal(command[0], path.join(prefix, "bin/quillmoor"), `the entry does not start the installed program: ${exec[0]}`);
  });

  after(async () => {
    await program?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  /** The environment of a program the desktop starts in `home`: no LOCALAPPDATA, no WINEPREFIX. */
  function desktopEnv(home) {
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
    return env;
  }

  /** Starts the installed program in `home` as the desktop would. */
  async function startFromTheMenu(name, home) {
    fs.mkdirSync(home, { recursive: true });
    program = new Program(name, desktopEnv(home), command.slice(1), { file: command[0] });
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

  it("installs the program and a valid desktop entry for qlm:// links, which the desktop database knows", async () => {
    fs.accessSync(path.join(prefix, "bin/quillmoor"), fs.constants.X_OK);
    const lines = fs.readFileSync(entryFile, "utf8").split("\n");
    assert.ok(lines.includes("MimeType=x-scheme-handler/qlm;"), "the entry does not claim qlm:// links");
    // The link reaches the program as its argument.
    assert.ok(lines.includes(`Exec="${path.join(prefix, "bin/quillmoor")}" %u`), "the entry does not start the installed program with the link");
    const validation = await run("desktop-file-validate", [entryFile]);
    assert.equal(validation.code, 0, `desktop-file-validate: ${validation.stdout}${validation.stderr}`);
    const cache = fs.readFileSync(path.join(prefix, "share/applications/mimeinfo.cache"), "utf8");
    const handler = `x-scheme-handler/qlm=${appId}.desktop;`;
    assert.ok(cache.split("\n").some((l) => l.startsWith(handler)), `the desktop database does not know the qlm handler:\n${cache}`);
  });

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

  it("takes a connect link opened through the desktop while it runs", async () => {
    const home = path.join(work, "home-link");
    try {
      await startFromTheMenu("release-link", home);
      // gio starts the handler the prefix's desktop database names, with the link; that start hands
      // the link to the running program and ends.
      const env = { ...desktopEnv(home), XDG_DATA_DIRS: `${path.join(prefix, "share")}:/usr/share`, XDG_DATA_HOME: path.join(work, "data") };
      const opened = await run("gio", ["open", "qlm://connect?token=from%2Bthe%7Edesktop"], { env, timeout: 60_000 });
      assert.equal(opened.code, 0, `gio open: ${opened.stdout}${opened.stderr}`);
      const settings = await waitForConnected(path.join(home, ".config", appId, "settings.json"), "from+the~desktop");
      assert.equal(settings.overlay_token, null, "the token is in settings.json beside the credential store");
      assert.ok(program.running, "the running program ended when the link arrived");
      await stop();
    } catch (e) {
      await keepFailureEvidence("FAILED-link", e, program, output);
      throw e;
    }
  });

  it("uninstalls as make uninstall does: the prefix keeps only a desktop database that has forgotten it", async () => {
    assert.ok(fs.readFileSync(installed, "utf8").split("\n").includes(entryFile), "the install's list does not hold the desktop entry");
    const uninstall = await run("cmake", [`-DMANIFEST=${installed}`, "-P", path.join(repoRoot, "overlay/cmake/uninstall.cmake")]);
    assert.equal(uninstall.code, 0, `uninstall failed:\n${uninstall.stdout}${uninstall.stderr}`);
    const left = fs.readdirSync(prefix, { recursive: true }).filter((f) => !fs.lstatSync(path.join(prefix, f)).isDirectory());
    assert.deepEqual(left, ["share/applications/mimeinfo.cache"], "files left behind");
    const cache = fs.readFileSync(path.join(prefix, left[0]), "utf8");
    assert.doesNotMatch(cache, /qlm|quillmoor/, "the desktop database still knows the program");
  });
});
