// What the end-to-end tests use to drive the real program from outside: the X display (xdotool,
// xwininfo, ImageMagick), the accessibility bus (AT-SPI, as a screen reader sees the pages), the
// program's files, and the program itself started the way a user starts it.
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
export const buildDir = path.resolve(repoRoot, process.env.QLM_BUILD_DIR ?? "build");
export const binary = path.join(buildDir, "overlay/core/quillmoor");
export const eventsTool = path.join(buildDir, "overlay/parser/power_log_events");
export const outputDir = path.resolve(repoRoot, process.env.QLM_E2E_OUTPUT ?? "build/test-output/e2e");
export const appId = "com.quillmoor.overlay";

const a11yScript = path.join(path.dirname(fileURLToPath(import.meta.url)), "a11y.py");
const keyringScript = path.join(path.dirname(fileURLToPath(import.meta.url)), "keyring.py");

/** Runs a program to its end; resolves to { code, stdout, stderr } whatever the exit code. */
export function run(file, args = [], options = {}) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { maxBuffer: 64 << 20, ...options }, (error, stdout, stderr) => {
      if (error && typeof error.code !== "number") return reject(error);
      resolve({ code: error ? error.code : 0, stdout, stderr });
    });
  });
}

/**
 * Polls `probe` until it returns a truthy value and resolves to that value. The deadline only
 * keeps a broken run from hanging; nothing here measures how fast the program is, so it is long
 * enough for a machine loaded to several times its cores.
 */
export async function waitFor(what, probe, { timeoutMs = 60_000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last)?.slice(0, 600);
      throw new Error(`gave up waiting for ${what} (last seen: ${seen})`);
    }
    await sleep(intervalMs);
  }
}

// ---- the X display ------------------------------------------------------------------------

/** The titles of the program's windows: window main and the side windows comp and pool. */
export const MAIN = "Quillmoor";
export const COMP = "Quillmoor — Comp";
export const POOL = "Quillmoor — Minion pool";

/** Ids of the windows whose title is exactly `title` (mapped ones only when `visible`). */
export async function findWindows(title, { visible = true } = {}) {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;
  const args = ["search", ...(visible ? ["--onlyvisible"] : []), "--name", pattern];
  const { stdout } = await run("xdotool", args);
  const ids = stdout.split("\n").filter((s) => s.trim() !== "");
  // xdotool matches names regardless of case: the program's tooltips are named "quillmoor".
  const names = await Promise.all(ids.map(async (id) => (await run("xdotool", ["getwindowname", id])).stdout.replace(/\n$/, "")));
  return ids.filter((_, i) => names[i] === title);
}

export async function findWindow(title) {
  const ids = await findWindows(title);
  return ids.length === 1 ? ids[0] : null;
}

/** { x, y, width, height } of a window on the screen. */
export async function geometry(id) {
  const { code, stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
  if (code !== 0) return null;
  const v = Object.fromEntries(stdout.trim().split("\n").map((l) => l.split("=")));
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

/** A window's geometry once its place and size have stayed the same for half a second. */
export async function steadyGeometry(id, what = "the window at rest") {
  let last = null;
  let same = 0;
  await waitFor(what, async () => {
    const g = await geometry(id);
    same = last && g && ["x", "y", "width", "height"].every((k) => g[k] === last[k]) ? same + 1 : 0;
    last = g;
    return same >= 5;
  });
  return last;
}

export async function isViewable(id) {
  const { stdout } = await run("xwininfo", ["-id", id]);
  return /Map State:\s+IsViewable/.test(stdout);
}

export async function screenshot(name, dir = outputDir) {
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  await run("import", ["-window", "root", file]);
  return file;
}

/** Moves the pointer to (x, y) and returns once the X server has it there. */
export async function pointTo(x, y) {
  await run("xdotool", ["mousemove", "--sync", String(Math.round(x)), String(Math.round(y))]);
}

export async function clickAt(x, y) {
  await pointTo(x, y);
  await run("xdotool", ["click", "1"]);
}

export async function pressKeys(keys) {
  await run("xdotool", ["key", "--clearmodifiers", keys]);
}

// ---- fresh paints --------------------------------------------------------------------------
//
// The shell's transparent windows are drawn in software without compositing, where a change of the
// page can leave pixels of what it drew before on screen; only a fresh paint of the view clears
// them, and the page asks the shell for one after every change. The shell says both in its debug
// output: "window <label>: the page asks for a fresh paint" and "window <label>: fresh paint".

/** The labels of the windows by title, as the shell's debug lines name them. */
export const windowLabels = { [MAIN]: "main", [COMP]: "comp", [POOL]: "pool" };

/** The fresh-paint lines of window `label` in `program`'s output, oldest first: "ask" or "paint". */
export function paintEvents(program, label) {
  const out = [];
  for (const m of program.output().matchAll(/window (\w+): (the page asks for a )?fresh paint/g)) {
    if (m[1] === label) out.push(m[2] ? "ask" : "paint");
  }
  return out;
}

/**
 * Waits until the page of window `label` has asked for a fresh paint after the first `since`
 * paint events (see `paintEvents`) and the shell has made every fresh paint the page asked for.
 * The page asks once its view has drawn, so `since` 0 is also the wait for a page that is ready:
 * its first view drawn and its listeners in place.
 */
export function waitForFreshPaint(program, label, since = 0, options) {
  return waitFor(`window ${label}: the fresh paint its page asked for`, () => {
    const events = paintEvents(program, label);
    return events.lastIndexOf("ask") >= since && paintsDone(events);
  }, options);
}

/** Whether the shell has made a fresh paint after the last one the page asked for, if any. */
const paintsDone = (events) => events.lastIndexOf("paint") >= events.lastIndexOf("ask");

/** Waits until the shell has made a fresh paint after the last one the page of window `label` asked for. */
const waitForAskedPaints = (program, label) =>
  waitFor(`window ${label}: the fresh paints its page asked for`, () => paintsDone(paintEvents(program, label)));

/** Rows of pixels of a PNG: { width, height, rgb } through ImageMagick. */
async function pixelsOf(file) {
  const { code, stdout, stderr } = await run("convert", [file, "-depth", "8", "rgb:-"], { encoding: "buffer" });
  if (code !== 0) throw new Error(`convert ${file}: ${stderr}`);
  const size = (await run("identify", ["-format", "%w %h", file])).stdout.split(" ").map(Number);
  return { width: size[0], height: size[1], rgb: stdout };
}

// The idle pill's dot pulses (a CSS animation: no change of the page, so no fresh paint): its
// pixels, the greenest of the pill, are the only ones two paints of the same page may differ in.
const isDotGreen = (r, g, b) => g > r + 10 && g > b + 5;
const MOST_DOT_SIDE = 16;

/** The box of the pulsing dot in two pictures of the same window, or null when it shows in neither. */
function dotBox(a, b) {
  let box = null;
  for (const p of [a, b]) {
    for (let y = 0; y < p.height; y++) {
      for (let x = 0; x < p.width; x++) {
        const i = 3 * (y * p.width + x);
        if (!isDotGreen(p.rgb[i], p.rgb[i + 1], p.rgb[i + 2])) continue;
        box = box ?? { left: x, top: y, right: x, bottom: y };
        box = { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x), bottom: Math.max(box.bottom, y) };
      }
    }
  }
  return box;
}

/**
 * How many pixels differ between two pictures of window `what`, leaving out the pulsing dot's box
 * when `pulse`.
 */
async function differingPixels(fileA, fileB, { pulse = false, what }) {
  const [a, b] = await Promise.all([pixelsOf(fileA), pixelsOf(fileB)]);
  if (a.width !== b.width || a.height !== b.height) return { count: Infinity, note: `sizes ${a.width}x${a.height} and ${b.width}x${b.height}` };
  const dot = pulse ? dotBox(a, b) : null;
  if (pulse && !dot) throw new Error(`${what}: no pulsing dot in ${fileA} or ${fileB}`);
  if (dot && (dot.right - dot.left >= MOST_DOT_SIDE || dot.bottom - dot.top >= MOST_DOT_SIDE)) {
    throw new Error(`${what}: the green of the dot spans ${JSON.stringify(dot)}, more than a dot`);
  }
  let count = 0;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      if (dot && x >= dot.left - 1 && x <= dot.right + 1 && y >= dot.top - 1 && y <= dot.bottom + 1) continue;
      const i = 3 * (y * a.width + x);
      if (a.rgb[i] !== b.rgb[i] || a.rgb[i + 1] !== b.rgb[i + 1] || a.rgb[i + 2] !== b.rgb[i + 2]) count++;
    }
  }
  return { count, note: dot ? `the dot's box ${dot.left},${dot.top}-${dot.right},${dot.bottom} left out` : "" };
}

/** The height of the page of window `title` as its web process lays it out (from AT-SPI). */
async function pageHeight(title) {
  const nodes = await reader.walk({ app: "quillmoor", windows: true }).catch(() => null);
  return nodes?.find((n) => n.window === title && n.role === "document web")?.h ?? null;
}

/** Makes window `id` one pixel taller and back through X, each size reached by its page: a fresh paint. */
async function nudge(id, title, g) {
  for (const height of [g.height + 1, g.height]) {
    await run("xdotool", ["windowsize", id, String(g.width), String(height)]);
    await waitFor(`the page of "${title}" laid out ${height} px high`, async () => (await pageHeight(title)) === height);
  }
}

/**
 * The check for stale pixels: window `title` of `program` shows exactly what a fresh paint of
 * its page shows. Once the shell has made the fresh paints the page asked for and the window's
 * pixels hold still, they are grabbed, the window is made a pixel taller and back (a fresh paint),
 * and grabbed again; no pixel may differ, but for the idle pill's dot when `pulse`. A page that
 * changed meanwhile is looked at again. Both pictures and their difference stay in
 * `dir`/fresh-paint as `<name>-window.png`, `<name>-fresh.png` and `<name>-diff.png`. The window
 * must not be covered by another.
 */
export async function expectFreshPaint(program, title, name, { pulse = false, dir = outputDir } = {}) {
  const label = windowLabels[title];
  const id = await waitFor(`a visible window titled "${title}"`, () => findWindow(title));
  const folder = path.join(dir, "fresh-paint");
  fs.mkdirSync(folder, { recursive: true });
  const file = (kind) => path.join(folder, `${name}-${kind}.png`);
  const grab = async (target) => {
    const { code, stderr } = await run("import", ["-silent", "-window", id, target]);
    if (code !== 0) throw new Error(`import -window ${id}: ${stderr}`);
    return target;
  };
  for (let look = 1; look <= 5; look++) {
    await waitForAskedPaints(program, label);
    const seen = paintEvents(program, label).length;
    const g = await geometry(id);
    // Pictures that still load change pixels without a change of the page: wait until they hold.
    await grab(file("window"));
    await waitFor(`the pixels of "${title}" holding still`, async () => {
      await grab(file("fresh"));
      if ((await differingPixels(file("window"), file("fresh"), { pulse, what: title })).count === 0) return true;
      fs.renameSync(file("fresh"), file("window"));
      return false;
    });
    await nudge(id, title, g);
    await grab(file("fresh"));
    const diff = await differingPixels(file("window"), file("fresh"), { pulse, what: title });
    await run("compare", [file("window"), file("fresh"), "-compose", "src", file("diff")]);
    if (diff.count === 0) return;
    // A page that asked for a fresh paint after the first grab had changed meanwhile (its ask comes
    // a frame and 100 ms after a change, well within the nudge).
    await waitForAskedPaints(program, label);
    if (paintEvents(program, label).length > seen) continue;
    throw new Error(
      `window "${title}" (${name}): ${diff.count} pixels differ from a fresh paint of its page ${diff.note}; see ${file("diff")}`,
    );
  }
  throw new Error(`window "${title}" (${name}): its page kept changing`);
}

// ---- what a screen reader sees ------------------------------------------------------------

/**
 * The test file's one accessibility reader (a11y.py), started at the first walk and kept, as a
 * screen reader is: a new reader process for each look makes WebKitGTK's web process answer a
 * first request for its whole tree, which can crash it. Walks are answered in the order asked.
 */
class AccessibilityReader {
  constructor() {
    this.child = null;
    this.waiting = [];
    this.buffer = "";
  }

  start() {
    const child = spawn("/usr/bin/python3", [a11yScript], { stdio: ["pipe", "pipe", "pipe"] });
    let stderr = "";
    child.stdout.setEncoding("utf8");
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (text) => (stderr = (stderr + text).slice(-4000)));
    child.stdout.on("data", (text) => {
      this.buffer += text;
      for (let end = this.buffer.indexOf("\n"); end >= 0; end = this.buffer.indexOf("\n")) {
        const line = this.buffer.slice(0, end);
        this.buffer = this.buffer.slice(end + 1);
        this.waiting.shift()?.answer(line);
      }
    });
    child.stdin.on("error", () => {}); // a reader that ended is reported by "exit"
    child.on("exit", (code, signal) => {
      if (this.child !== child) return;
      this.child = null;
      this.buffer = "";
      const error = new Error(`a11y.py ended (${code ?? signal}): ${stderr}`);
      for (const w of this.waiting.splice(0)) w.fail(error);
    });
    // The reader lives as long as the test file, and ends when its input closes with it.
    for (const handle of [child, child.stdin, child.stdout, child.stderr]) handle.unref();
    this.child = child;
  }

  /** The nodes of one walk: { app, windows } as a11y.py reads them. */
  walk(request, timeoutMs = 15_000) {
    if (!this.child) this.start();
    const child = this.child;
    return new Promise((resolve, reject) => {
      // Keeps the test's process alive while the answer is due; a reader that does not answer is
      // ended, and the next walk starts another.
      const timer = setTimeout(() => {
        if (this.child === child) child.kill("SIGKILL");
      }, timeoutMs);
      const settle = (fn) => (value) => {
        clearTimeout(timer);
        fn(value);
      };
      this.waiting.push({
        answer: settle((line) => {
          const reply = JSON.parse(line);
          if (reply.error) reject(new Error(`a11y.py: ${reply.error}`));
          else resolve(reply.nodes);
        }),
        fail: settle(reject),
      });
      child.stdin.write(JSON.stringify(request) + "\n");
    });
  }
}

const reader = new AccessibilityReader();

/**
 * Ends the file's accessibility reader; the next walk starts another. A reader finds the
 * accessibility bus once, at its start: a program started on another session bus registers on that
 * session's own accessibility bus, which only a reader started after it finds.
 */
export function restartAccessibilityReader() {
  reader.child?.kill("SIGKILL");
}

/**
 * The program's accessible objects: { window, role, name, text?, x, y, w, h }, in document
 * order. `window` is the title of the window the object lies in.
 */
export function accessibleNodes() {
  return reader.walk({ app: "quillmoor", windows: false });
}

/**
 * Waits until window main shows one hero box for each of `count` offered heroes: each box draws
 * its average as a bar 3 px high.
 */
export function waitForHeroBoxes(count, options) {
  return waitFor(`${count} hero boxes`, async () => {
    const bars = (await accessibleNodes()).filter((n) => n.window === MAIN && n.role === "section" && n.h === 3);
    return bars.length === count;
  }, options);
}

/**
 * Waits until the readable text of window `title` matches `pattern` (a RegExp, or a text it
 * includes); `options` as for `waitFor`.
 */
export function waitForText(what, title, pattern, options) {
  const matches = typeof pattern === "string" ? (t) => t.includes(pattern) : (t) => pattern.test(t);
  return waitFor(what, async () => matches(readableText(await accessibleNodes(), title)), options);
}

/** Every text a reader of window `title` meets: names and own texts, joined by line breaks. */
export function readableText(nodes, title) {
  return nodes
    .filter((n) => n.window === title)
    .flatMap((n) => [n.name, n.text ?? ""])
    .filter((s) => s !== "")
    .join("\n");
}

/**
 * Clicks the middle of the first object of window `title` that `match` accepts, once that
 * middle lies inside the window (a click anywhere else would miss it).
 */
export async function clickNode(title, match, what) {
  let seen = null;
  const node = await waitFor(`${what} inside window "${title}"`, async () => {
    const nodes = await accessibleNodes();
    const frame = nodes.find((n) => n.window === title && n.role === "frame");
    const found = nodes.find((n) => n.window === title && match(n));
    if (!frame || !found || !(found.w > 0 && found.h > 0)) return null;
    seen = found;
    const cx = found.x + found.w / 2;
    const cy = found.y + found.h / 2;
    const inside = cx >= frame.x && cx < frame.x + frame.w && cy >= frame.y && cy < frame.y + frame.h;
    return inside ? found : null;
  }).catch((e) => {
    if (seen) e.message += `; found ${JSON.stringify(seen)}, its middle outside the window`;
    throw e;
  });
  await clickAt(node.x + node.w / 2, node.y + node.h / 2);
  return node;
}

// ---- the program --------------------------------------------------------------------------

/** The settings in a settings.json, or null while it is missing or not JSON. */
export function readSettingsFile(file) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return null;
  }
}

/** The program's folders: settings, cache, home and the game's LOCALAPPDATA, all temporary. */
export class Folders {
  constructor(root) {
    this.root = root;
    this.config = path.join(root, "config");
    this.cache = path.join(root, "cache");
    this.home = path.join(root, "home");
    for (const dir of [this.config, this.cache, this.home]) fs.mkdirSync(dir, { recursive: true });
  }

  get settingsFile() {
    return path.join(this.config, appId, "settings.json");
  }

  get cardArtDir() {
    return path.join(this.cache, appId, "card-art");
  }

  readSettings() {
    return readSettingsFile(this.settingsFile);
  }

  env(localAppData) {
    return {
      ...process.env,
      HOME: this.home,
      XDG_CONFIG_HOME: this.config,
      XDG_CACHE_HOME: this.cache,
      LOCALAPPDATA: localAppData,
      G_MESSAGES_DEBUG: "qlm-shell",
    };
  }
}

/** The overlay token the session's credential store holds for the program, or null. */
export async function storedToken() {
  const { code, stdout, stderr } = await run("/usr/bin/python3", [keyringScript, appId], { timeout: 15_000 });
  if (code !== 0) throw new Error(`keyring.py failed: ${stderr}`);
  return JSON.parse(stdout);
}

/** Removes the overlay token from the session's credential store: the next start is a user who never connected an account. */
export async function forgetStoredToken() {
  const { code, stderr } = await run("/usr/bin/python3", [keyringScript, appId, "--clear"], { timeout: 15_000 });
  if (code !== 0) throw new Error(`keyring.py --clear failed: ${stderr}`);
}

/**
 * Waits until a connect link's `token` has reached the program whose settings.json is
 * `settingsFile`: web sync on in the file and the token in the session's credential store.
 * Resolves to the file's settings.
 */
export async function waitForConnected(settingsFile, token) {
  const settings = await waitFor("web sync on in settings.json", () => {
    const s = readSettingsFile(settingsFile);
    return s?.sync_enabled === true && s;
  });
  await waitFor(`the token ${JSON.stringify(token)} in the credential store`, async () => (await storedToken()) === token);
  return settings;
}

/** One run of the program (this build's, or `file`), its output kept in the output folder. */
export class Program {
  constructor(name, env, args = [], { file = binary } = {}) {
    fs.mkdirSync(outputDir, { recursive: true });
    this.logFile = path.join(outputDir, `${name}.log`);
    const log = fs.openSync(this.logFile, "w");
    this.child = spawn(file, args, { env, stdio: ["ignore", log, log] });
    fs.closeSync(log);
    this.exit = new Promise((resolve) => {
      this.child.on("exit", (code, signal) => resolve({ code, signal }));
      this.child.on("error", (error) => resolve({ code: null, signal: null, error }));
    });
    this.exited = null;
    this.exit.then((e) => (this.exited = e));
    this.pageKills = 0; // web processes the test ended itself (killWebProcesses)
  }

  get running() {
    return this.exited === null;
  }

  output() {
    try {
      return fs.readFileSync(this.logFile, "utf8");
    } catch {
      return "";
    }
  }

  async stop() {
    if (this.running) this.child.kill("SIGTERM");
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
    const result = await this.exit;
    clearTimeout(timer);
    return result;
  }
}

/**
 * Keeps what a failed check saw in the output folder: a screenshot and the accessibility tree as
 * `<stem>.png` and `<stem>.a11y.json`, and the program's last output added to `error`'s message.
 */
export async function keepFailureEvidence(stem, error, program, dir = outputDir) {
  await screenshot(stem, dir).catch(() => {});
  await accessibleNodes()
    .then((nodes) => fs.writeFileSync(path.join(dir, `${stem}.a11y.json`), JSON.stringify(nodes, null, 1)))
    .catch(() => {});
  if (program) {
    error.message += `\n--- program output (${program.logFile}) ---\n${program.output().slice(-3000)}`;
    const crashes = [...program.output().matchAll(/ended \(crashed\)/g)].length - program.pageKills;
    if (crashes > 0) error.message += `\n${WEBKIT_CRASH_NOTE}: ${crashes} time(s)`;
  }
}

/** What a failed check says when a web process ended that the test did not end (run.sh reads it). */
export const WEBKIT_CRASH_NOTE = "a web process of the program crashed on its own";

/**
 * Ends every web process of `program` as the system's out-of-memory killer would (SIGKILL) and
 * resolves to their pids; the program counts them, so that a crash of its own still shows. Each
 * must serve window main alone: the shell reports one ended page per window a process served.
 */
export async function killWebProcesses(program) {
  const { stdout } = await run("pgrep", ["-P", String(program.child.pid), "-x", "WebKitWebProces"]);
  const pids = stdout.split("\n").filter(Boolean).map(Number);
  for (const pid of pids) process.kill(pid, "SIGKILL");
  program.pageKills += pids.length;
  return pids;
}

/** The game events of a Power.log text, as the program's own parser reads them. */
export async function eventsOf(text, scratch) {
  fs.writeFileSync(scratch, text);
  const { code, stdout, stderr } = await run(eventsTool, [scratch]);
  if (code !== 0) throw new Error(`power_log_events failed: ${stderr}`);
  return stdout.split("\n").filter((l) => l !== "").map((l) => JSON.parse(l));
}

/** The port of the fixture service that this build's pages and core talk to. */
export function fixturePort() {
  let deployment = path.join(repoRoot, "overlay/deployment.fixture.json");
  try {
    const cache = fs.readFileSync(path.join(buildDir, "CMakeCache.txt"), "utf8");
    const m = cache.match(/^QLM_DEPLOYMENT:FILEPATH=(.*)$/m);
    if (m) deployment = m[1].trim();
  } catch {
    // no cache: the fixture deployment is the default of test builds
  }
  const base = JSON.parse(fs.readFileSync(deployment, "utf8")).service_web_base;
  const url = new URL(base);
  if (url.hostname !== "127.0.0.1" && url.hostname !== "localhost") {
    throw new Error(`${buildDir} is built against ${base}, not the fixture service`);
  }
  return Number(url.port || 80);
}
