// The program users install, in both of the ways they install it.
//
// `make install`: the release build installed into a temporary prefix, with a valid desktop entry
// that claims qlm:// links and a desktop database that knows it; started with the entry's own
// command line and no LOCALAPPDATA (as from the menu), it shows window main and says which log
// folder it follows: the Wine prefix's in the home when the game has written there, and plainly
// that the folder does not exist when nothing is there. A connect link opened through the desktop
// reaches it. `make uninstall`, with no build folder, leaves each prefix as it was before.
//
// `make deb`: the package, which lintian finds no error in, installed on this machine with apt,
// started as its menu entry starts it, reached by a qlm:// link, then purged: nothing of it is
// left. The package is purged whatever happens to the test, and one left behind by an earlier run
// that was killed is purged first.
//
// The program talks to the real service, which is out of reach here; only its window, its words,
// its page's idle pill and its settings are looked at. Run by tests/e2e/run.sh after `make deb`.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  appId,
  findWindow,
  findWindows,
  forgetStoredToken,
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
const installList = (prefix) => path.join(prefix, "share", appId, "installed-files.txt");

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

/** The command line of the desktop entry `entryFile`, which must be valid and claim qlm:// links. */
async function entryCommand(entryFile) {
  const entry = fs.readFileSync(entryFile, "utf8");
  const validation = await run("desktop-file-validate", [entryFile]);
  assert.equal(validation.code, 0, `desktop-file-validate: ${validation.stdout}${validation.stderr}`);
  assert.ok(entry.split("\n").includes("MimeType=x-scheme-handler/qlm;"), `the entry does not claim qlm:// links:\n${entry}`);
  const exec = entry.match(/^Exec=(.*)$/m);
  assert.ok(exec, `no Exec line in the desktop entry:\n${entry}`);
  // The link reaches the program as its argument.
  assert.match(exec[1], / %u$/, "the entry does not hand the link to the program");
  return execArguments(exec[1]);
}

/** Whether the desktop database of the folder `applications` names our entry for qlm:// links. */
function databaseKnowsUs(applications) {
  let cache;
  try {
    cache = fs.readFileSync(path.join(applications, "mimeinfo.cache"), "utf8");
  } catch {
    return false;
  }
  return cache.split("\n").some((l) => l.startsWith("x-scheme-handler/qlm=") && l.includes(`${appId}.desktop`));
}

/** Every file (not folder) under `dir`, relative to it and sorted; none when it does not exist. */
function filesUnder(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs
    .readdirSync(dir, { recursive: true })
    .filter((f) => !fs.lstatSync(path.join(dir, f)).isDirectory())
    .sort();
}

/** The ids of the running processes whose program is `file`, by their command lines. */
function processesOf(file) {
  const ids = [];
  for (const name of fs.readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      if (fs.readFileSync(`/proc/${name}/cmdline`, "utf8").split("\0")[0] === file) ids.push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  return ids;
}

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

/** Starts `command`, a desktop entry's, in `home` as the desktop would. */
function startFromTheMenu(name, home, command) {
  fs.mkdirSync(home, { recursive: true });
  return new Program(name, desktopEnv(home), command.slice(1), { file: command[0] });
}

/** Waits for the started program's window main, viewable, with its page's idle pill drawn. */
async function waitForItsPage(program, name) {
  const id = await waitFor(`a visible window titled "${MAIN}"`, () => program.running && findWindow(MAIN), { timeoutMs: 60_000 });
  assert.ok(await isViewable(id), "window main is not viewable");
  await waitForText("the idle pill", MAIN, /idle · not in match/i, { timeoutMs: 60_000 });
  await waitForFreshPaint(program, "main", 0, { timeoutMs: 60_000 });
  await screenshot(name, output);
}

/** Ends the program and waits until its windows are gone. */
async function stopProgram(program) {
  const ended = await program.stop();
  await waitFor("the ended program's windows gone", async () => (await findWindows(MAIN)).length === 0);
  return ended;
}

/**
 * Opens `link` as the desktop does, with the desktop entries of `dataDirs` only; gio starts the
 * handler their database names, with the link, and that start hands the link to the running
 * program and ends.
 */
async function openThroughTheDesktop(link, home, dataDirs, scratch) {
  const env = { ...desktopEnv(home), XDG_DATA_DIRS: dataDirs.join(":"), XDG_DATA_HOME: scratch };
  const opened = await run("gio", ["open", link], { env, timeout: 60_000 });
  assert.equal(opened.code, 0, `gio open: ${opened.stdout}${opened.stderr}`);
}

describe("the release program installed by make install, started as its desktop entry starts it", () => {
  let work;
  let prefix;
  let entryFile;
  let command;
  let program;

  /** Installs the release build into `into` as make install does. */
  async function install(into) {
    const done = await run("cmake", [`-DBUILD_DIR=${releaseDir}`, `-DPREFIX=${into}`, "-P", path.join(repoRoot, "overlay/cmake/install.cmake")]);
    assert.equal(done.code, 0, `make install's script failed:\n${done.stdout}${done.stderr}`);
  }

  before(async () => {
    const built = path.join(releaseDir, "overlay/core/quillmoor");
    assert.ok(fs.existsSync(built), `${built} is missing: make release builds it`);
    work = fs.mkdtempSync(path.join(os.tmpdir(), "qlm-e2e-release-"));
    prefix = path.join(work, "prefix");
    await install(prefix);
    entryFile = path.join(prefix, "share/applications", `${appId}.desktop`);
    command = await entryCommand(entryFile);
    assert.equal(command[0], path.join(prefix, "bin/quillmoor"), "the entry does not start the installed program");
  });

  after(async () => {
    await program?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  async function start(name, home) {
    program = startFromTheMenu(name, home, command);
    await waitForItsPage(program, name);
  }

  async function stop() {
    const ended = await stopProgram(program);
    program = null;
    return ended;
  }

  it("installs the program and a desktop entry for qlm:// links that the desktop database knows, and lists them under the prefix", () => {
    fs.accessSync(path.join(prefix, "bin/quillmoor"), fs.constants.X_OK);
    assert.ok(databaseKnowsUs(path.join(prefix, "share/applications")), "the desktop database does not know the qlm handler");
    const list = fs.readFileSync(installList(prefix), "utf8").split("\n");
    for (const file of [path.join(prefix, "bin/quillmoor"), entryFile]) {
      assert.ok(list.includes(`file ${file}`), `the install's list does not hold ${file}`);
    }
  });

  /** Waits until the program's output holds `text`. */
  const said = (what, text) => waitFor(what, () => program.output().includes(text), { timeoutMs: 30_000 });

  it("follows the Logs folder of the Wine prefix in the home", async () => {
    const home = path.join(work, "home-wine");
    const logs = userLogs(home);
    fs.mkdirSync(path.join(logs, "Hearthstone_2026_12_17_18_00_00"), { recursive: true });
    fs.writeFileSync(path.join(logs, "Hearthstone_2026_12_17_18_00_00/Power.log"), "");
    try {
      await start("release-wine", home);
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
      await start("release-nothing", home);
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
    // Each link test is a user who never connected: a token an earlier test stored would make it ask first.
    await forgetStoredToken();
    const home = path.join(work, "home-link");
    try {
      await start("release-link", home);
      await openThroughTheDesktop("qlm://connect?token=from%2Bthe%7Edesktop", home, [path.join(prefix, "share"), "/usr/share"], path.join(work, "data"));
      const settings = await waitForConnected(path.join(home, ".config", appId, "settings.json"), "from+the~desktop");
      assert.equal(settings.overlay_token, null, "the token is in settings.json beside the credential store");
      assert.ok(program.running, "the running program ended when the link arrived");
      await stop();
    } catch (e) {
      await keepFailureEvidence("FAILED-link", e, program, output);
      throw e;
    }
  });

  it("a menu entry of the user's own, made as the README says, is the one a connect link starts, on the prefix it names", async () => {
    // Each link test is a user who never connected: a token an earlier test stored would make it ask first.
    await forgetStoredToken();
    const home = path.join(work, "home-own-entry");
    const wine = path.join(work, "own-wine-prefix");
    const logs = path.join(wine, "drive_c/users", USER, "AppData/Local/Blizzard/Hearthstone/Logs");
    fs.mkdirSync(path.join(logs, "Hearthstone_2026_12_17_19_00_00"), { recursive: true });
    fs.writeFileSync(path.join(logs, "Hearthstone_2026_12_17_19_00_00/Power.log"), "");
    // The installed entry copied into ~/.local/share/applications with its Exec line changed, and
    // that folder's desktop database refreshed.
    const dataHome = path.join(home, ".local/share");
    const applications = path.join(dataHome, "applications");
    fs.mkdirSync(applications, { recursive: true });
    const entry = fs.readFileSync(entryFile, "utf8").replace(/^Exec=.*$/m, `Exec=env WINEPREFIX=${wine} "${command[0]}" %u`);
    fs.writeFileSync(path.join(applications, `${appId}.desktop`), entry);
    const refreshed = await run("update-desktop-database", [applications]);
    assert.equal(refreshed.code, 0, refreshed.stderr);
    // Nothing runs: gio starts the handler with the link, into the same output file, and ends.
    const env = { ...desktopEnv(home), XDG_DATA_HOME: dataHome, XDG_DATA_DIRS: `${path.join(prefix, "share")}:/usr/share` };
    const gio = new Program("release-own-entry", env, ["open", "qlm://connect?token=from%2Bmy%7Eentry"], { file: "gio" });
    try {
      await waitFor("the started program's line naming the entry's prefix", () => gio.output().includes(`quillmoor: following the game's log folder ${logs}\n`), { timeoutMs: 60_000 });
      await waitForConnected(path.join(home, ".config", appId, "settings.json"), "from+my~entry");
      await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN), { timeoutMs: 60_000 });
    } catch (e) {
      await keepFailureEvidence("FAILED-own-entry", e, gio, output);
      throw e;
    } finally {
      await gio.stop();
      // The program gio started, found by its path, which no other test's program has.
      for (const pid of processesOf(command[0])) process.kill(pid, "SIGTERM");
      await waitFor("the started program's windows gone", async () => (await findWindows(MAIN)).length === 0);
    }
  });

  // make uninstall from the list the install kept under the prefix: the build folder it names
  // does not exist, as after make clean. Each prefix is given its files before the install
  // (`before`, path → text), is installed into (`installs` times), may be given files after it
  // (`added`), and must hold exactly `left` after the uninstall, with a desktop database that
  // names no qlm handler.
  const other = "[Desktop Entry]\nType=Application\nName=Other\nExec=other %u\nMimeType=x-scheme-handler/other;\n";
  const uninstalls = [
    { name: "a prefix the install made", before: {}, installs: 1, added: {}, left: null },
    { name: "a prefix installed into twice", before: {}, installs: 2, added: {}, left: null },
    {
      name: "a prefix that other programs use",
      before: { "bin/other": "#!/bin/sh\n", "share/applications/other.desktop": other },
      installs: 1,
      added: {},
      left: ["bin/other", "share/applications/mimeinfo.cache", "share/applications/other.desktop"],
    },
    {
      name: "a folder the install made that the user has put a file in since",
      before: {},
      installs: 1,
      added: { "share/icons/hicolor/32x32/apps/mine.png": "png" },
      left: ["share/icons/hicolor/32x32/apps/mine.png"],
    },
  ];
  for (const c of uninstalls) {
    it(`make uninstall, after make clean, leaves ${c.name} as it was`, async () => {
      const into = path.join(work, `uninstall-${uninstalls.indexOf(c)}`);
      for (const [file, text] of Object.entries(c.before)) {
        fs.mkdirSync(path.dirname(path.join(into, file)), { recursive: true });
        fs.writeFileSync(path.join(into, file), text);
      }
      if (Object.keys(c.before).some((f) => f.startsWith("share/applications/"))) {
        const db = await run("update-desktop-database", [path.join(into, "share/applications")]);
        assert.equal(db.code, 0, db.stderr);
      }
      for (let i = 0; i < c.installs; i++) await install(into);
      assert.ok(databaseKnowsUs(path.join(into, "share/applications")), "the install did not register the qlm handler");
      for (const [file, text] of Object.entries(c.added)) fs.writeFileSync(path.join(into, file), text);

      const uninstall = await run("make", ["-s", "uninstall", `PREFIX=${into}`, `RELEASE_DIR=${path.join(work, "no-build")}`], { cwd: repoRoot });
      assert.equal(uninstall.code, 0, `make uninstall failed:\n${uninstall.stdout}${uninstall.stderr}`);
      if (c.left === null) {
        if (fs.existsSync(into)) assert.fail(`the prefix the install made is still there, holding ${JSON.stringify(fs.readdirSync(into, { recursive: true }))}`);
        return;
      }
      assert.deepEqual(filesUnder(into), c.left, "what the prefix holds after the uninstall");
      assert.ok(!databaseKnowsUs(path.join(into, "share/applications")), "the desktop database still knows the program");
      const folders = fs.readdirSync(into, { recursive: true }).filter((f) => fs.lstatSync(path.join(into, f)).isDirectory());
      for (const folder of folders) {
        assert.ok(fs.readdirSync(path.join(into, folder)).length > 0, `the empty folder ${folder} is left behind`);
      }
      if (c.before["share/applications/other.desktop"]) {
        const cache = fs.readFileSync(path.join(into, "share/applications/mimeinfo.cache"), "utf8");
        assert.match(cache, /^x-scheme-handler\/other=other\.desktop;$/m, "the other program's registration is gone");
      }
    });
  }

  it("make uninstall says when nothing was installed under the prefix", async () => {
    const into = path.join(work, "never-installed");
    const uninstall = await run("make", ["-s", "uninstall", `PREFIX=${into}`], { cwd: repoRoot });
    assert.notEqual(uninstall.code, 0, "make uninstall succeeded with nothing to uninstall");
    assert.match(uninstall.stderr, /Nothing to uninstall/);
  });
});

// ---- the Debian package ---------------------------------------------------------------------

const PACKAGE = "quillmoor";
const packageDir = path.join(releaseDir, "package");
// apt waits for the package database while another install holds it.
const APT = ["-y", "-q", "-o", "DPkg::Lock::Timeout=600"];
const aptEnv = { ...process.env, DEBIAN_FRONTEND: "noninteractive" };

/** The command line that runs `file args` as root: as it is when the tests run as root, else through sudo. */
function asRoot(file, args) {
  return process.getuid() === 0 ? [file, args] : ["sudo", ["-n", file, ...args]];
}

/** Whether the package is installed, or purged but known, on this machine. */
function packageKnown() {
  const status = spawnSync("dpkg-query", ["-W", "-f=${db:Status-Status}", PACKAGE], { encoding: "utf8" });
  return status.status === 0 && status.stdout !== "not-installed";
}

/** Purges the package if this machine has it; blocks, so that it also runs on the way out. */
function purgeSync() {
  if (!packageKnown()) return { status: 0, output: "" };
  const [file, args] = asRoot("apt-get", ["purge", ...APT, PACKAGE]);
  const done = spawnSync(file, args, { env: aptEnv, encoding: "utf8", timeout: 900_000 });
  return { status: done.status, output: `${done.stdout}${done.stderr}` };
}

for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.once(signal, () => {
    purgeSync();
    process.exit(128 + os.constants.signals[signal]);
  });
}

/** The packages that hold the shared libraries the program `file` links, by dpkg's records. */
async function packagesOfLinkedLibraries(file) {
  const dynamic = await run("readelf", ["-d", file]);
  assert.equal(dynamic.code, 0, dynamic.stderr);
  const needed = [...dynamic.stdout.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
  assert.ok(needed.length > 0, "the program links no shared library");
  // Where the loader finds each: ldd's "soname => path (address)" lines.
  const loaded = await run("ldd", [file]);
  assert.equal(loaded.code, 0, loaded.stderr);
  const owners = new Set();
  for (const soname of needed) {
    const where = loaded.stdout.split("\n").find((l) => l.trim().startsWith(`${soname} => /`));
    assert.ok(where, `the loader does not find ${soname}:\n${loaded.stdout}`);
    const library = where.split(" => ")[1].replace(/ \(0x[0-9a-f]+\)$/, "").trim();
    // With /lib merged into /usr/lib, dpkg records a library under one of the two names.
    const names = [library, library.startsWith("/usr/") ? library.slice(4) : `/usr${library}`];
    const owner = await run("dpkg-query", ["-S", ...names]);
    const line = owner.stdout.split("\n").find((l) => l.includes(": "));
    assert.ok(line, `no package holds ${library}: ${owner.stderr}`);
    owners.add(line.split(": ")[0].split(":")[0]);
  }
  return owners;
}

describe("the Debian package, installed with apt, started from its menu entry, then purged", () => {
  let work;
  let deb;
  let contents; // what dpkg says the installed package holds
  let program;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "qlm-e2e-package-"));
    const debs = fs.existsSync(packageDir) ? fs.readdirSync(packageDir).filter((f) => f.endsWith(".deb")) : [];
    assert.equal(debs.length, 1, `make deb leaves one package in ${packageDir}; there are: ${debs.join(", ") || "none"}`);
    deb = path.join(packageDir, debs[0]);
    // One left behind by a killed run would make what is checked below the old one's.
    const leftover = purgeSync();
    assert.equal(leftover.status, 0, `purging the package left installed before the test failed:\n${leftover.output}`);
  });

  after(async () => {
    await program?.stop();
    const purged = purgeSync();
    if (work) fs.rmSync(work, { recursive: true, force: true });
    assert.equal(purged.status, 0, `purging the package after the test failed:\n${purged.output}`);
  });

  it("is a package lintian finds no error in", async () => {
    const lint = await run("lintian", ["--fail-on", "error", deb], { timeout: 600_000 });
    assert.equal(lint.code, 0, `lintian:\n${lint.stdout}${lint.stderr}`);
  });

  it("holds the program, its desktop entry, icons and Debian's documents, and depends on the libraries the program links, nothing else", async () => {
    const listing = await run("dpkg-deb", ["--contents", deb]);
    assert.equal(listing.code, 0, listing.stderr);
    const files = listing.stdout
      .split("\n")
      .filter((l) => l !== "" && !l.startsWith("d"))
      .map((l) => l.slice(l.indexOf("./") + 1));
    const expected = [
      /^\/usr\/bin\/quillmoor$/,
      new RegExp(`^/usr/share/applications/${appId}\\.desktop$`),
      new RegExp(`^/usr/share/icons/hicolor/\\d+x\\d+/apps/${appId}\\.png$`),
      /^\/usr\/share\/doc\/quillmoor\/(copyright|changelog\.gz)$/,
    ];
    for (const kind of expected) assert.ok(files.some((f) => kind.test(f)), `the package holds no file like ${kind}`);
    const strays = files.filter((f) => !expected.some((kind) => kind.test(f)));
    assert.deepEqual(strays, [], "files in the package that users do not need");

    const unpacked = path.join(work, "unpacked");
    const extract = await run("dpkg-deb", ["-x", deb, unpacked]);
    assert.equal(extract.code, 0, extract.stderr);
    const field = await run("dpkg-deb", ["--field", deb, "Depends"]);
    const depends = new Set(field.stdout.trim().split(/,\s*/).map((d) => d.split(" ")[0]));
    const linked = await packagesOfLinkedLibraries(path.join(unpacked, "usr/bin/quillmoor"));
    assert.deepEqual([...depends].sort(), [...linked].sort(), "the package's dependencies are not the packages of the libraries the program links");

    // The copyright names each library the web page is built with.
    const copyright = fs.readFileSync(path.join(unpacked, "usr/share/doc/quillmoor/copyright"), "utf8").toLowerCase();
    const page = JSON.parse(fs.readFileSync(path.join(repoRoot, "ui/package.json"), "utf8"));
    for (const name of Object.keys(page.dependencies)) {
      assert.ok(copyright.includes(name.replace(/-/g, " ")), `the copyright does not name ${name}`);
    }
  });

  it("installs with apt-get install, and the desktop database knows it for qlm:// links", async () => {
    assert.ok(!databaseKnowsUs("/usr/share/applications"), "the system's desktop database knows the program before it is installed");
    // apt-get install's --no-download refuses a package file; with every dependency present apt
    // downloads nothing anyway.
    const [file, args] = asRoot("apt-get", ["install", ...APT, deb]);
    const installed = await run(file, args, { env: aptEnv, timeout: 900_000 });
    assert.equal(installed.code, 0, `apt-get install ${deb}:\n${installed.stdout}${installed.stderr}`);
    assert.ok(packageKnown(), "dpkg does not know the package after apt installed it");
    contents = (await run("dpkg-query", ["--listfiles", PACKAGE])).stdout.split("\n").filter((l) => l !== "");
    assert.ok(contents.includes("/usr/bin/quillmoor"), `dpkg's list of the package lacks the program:\n${contents.join("\n")}`);
    assert.ok(databaseKnowsUs("/usr/share/applications"), "the system's desktop database does not know the qlm handler");
  });

  it("starts from its menu entry and takes a connect link opened through the desktop", async () => {
    // Each link test is a user who never connected: a token an earlier test stored would make it ask first.
    await forgetStoredToken();
    assert.ok(contents, "the package is not installed");
    const entry = `/usr/share/applications/${appId}.desktop`;
    const command = await entryCommand(entry);
    assert.ok(contents.includes(command[0]), `the entry starts ${command[0]}, which is not the package's`);
    const home = path.join(work, "home");
    try {
      program = startFromTheMenu("package", home, command);
      await waitForItsPage(program, "package");
      await openThroughTheDesktop("qlm://connect?token=from%2Bthe%7Epackage", home, ["/usr/share"], path.join(work, "data"));
      await waitForConnected(path.join(home, ".config", appId, "settings.json"), "from+the~package");
      assert.ok(program.running, "the running program ended when the link arrived");
      await stopProgram(program);
      program = null;
    } catch (e) {
      await keepFailureEvidence("FAILED-package", e, program, output);
      throw e;
    }
  });

  it("purges to nothing: no file, no empty folder, no registration, no icon in the cache, no record", async () => {
    assert.ok(contents, "the package is not installed");
    const purged = purgeSync();
    assert.equal(purged.status, 0, `apt-get purge:\n${purged.output}`);
    assert.ok(!packageKnown(), "dpkg still knows the package");
    for (const entry of contents) {
      if (!fs.existsSync(entry)) continue;
      assert.ok(fs.statSync(entry).isDirectory(), `${entry} is left behind`);
      assert.ok(fs.readdirSync(entry).length > 0, `the empty folder ${entry} is left behind`);
    }
    assert.ok(!databaseKnowsUs("/usr/share/applications"), "the system's desktop database still knows the program");
    const iconCache = "/usr/share/icons/hicolor/icon-theme.cache";
    if (fs.existsSync(iconCache)) assert.ok(!fs.readFileSync(iconCache).includes(appId), "the icon cache still holds the program's icon");
    const records = fs.readdirSync("/var/lib/dpkg/info").filter((f) => f.startsWith(`${PACKAGE}.`) || f.startsWith(`${PACKAGE}:`));
    assert.deepEqual(records, [], "dpkg's records of the package are left behind");
  });
});
