// An X display with two monitors, as a desk with a laptop's or a second screen beside the main one
// has: Xorg with the dummy video driver (Xvfb gives GDK one monitor only), laid out by xrandr. The
// test's helpers and the programs it starts use the display named by DISPLAY: `use()` points them
// at this one, `stop()` back.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { repoRoot, run } from "./harness.mjs";
import { OwnDisplay, startDisplayServer, stopDisplayServer } from "./screen.mjs";

const config = path.join(repoRoot, "tests/support/xorg-dummy-two-monitors.conf");

export class Monitors extends OwnDisplay {
  /**
   * Starts Xorg on a free display and lays its outputs out as `layout` says: a list of
   * { output, mode, x, y, primary }. Resolves once xrandr has done so.
   */
  static async start(layout, { logDir = os.tmpdir() } = {}) {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), "qlm-monitors-"));
    fs.mkdirSync(logDir, { recursive: true });
    // An empty folder for the server's own configuration snippets: only the given file counts.
    fs.mkdirSync(path.join(work, "none"));
    const { server, display } = await startDisplayServer("Xorg", ["-config", config, "-configdir", path.join(work, "none"),
      "-noreset", "-nolisten", "tcp", "-logfile", path.join(logDir, "xorg.log")]);
    const monitors = new Monitors(server, display, work);
    await monitors.lay(layout);
    return monitors;
  }

  constructor(server, display, work) {
    super(display);
    this.server = server;
    this.work = work;
    this.layout = [];
  }

  async xrandr(args) {
    const result = await run("xrandr", ["-display", this.display, ...args]);
    if (result.code !== 0) throw new Error(`xrandr ${args.join(" ")}: ${result.stderr}`);
    return result.stdout;
  }

  /** Turns the outputs of `layout` on at their modes and places; the others keep what they have. */
  async lay(layout) {
    const args = [];
    for (const m of layout) {
      // The dummy driver lists every mode for its first output only.
      await this.xrandr(["--addmode", m.output, m.mode]).catch(() => {});
      args.push("--output", m.output, "--mode", m.mode, "--pos", `${m.x}x${m.y}`, ...(m.primary ? ["--primary"] : []));
    }
    await this.xrandr(args);
    // The dummy driver tells an output it turned on as connected only once asked again; GDK
    // leaves a disconnected one out.
    await this.xrandr(["-q"]);
    this.layout = layout.map((m) => {
      const [width, height] = m.mode.split("x").map(Number);
      return { ...m, width, height };
    });
  }

  /** The monitor `output` turned off, as when its cable is pulled. */
  async unplug(output) {
    await this.xrandr(["--output", output, "--off"]);
    await this.xrandr(["-q"]);
    this.layout = this.layout.filter((m) => m.output !== output);
  }

  /** The monitors xrandr reports: { output, x, y, width, height, primary }. */
  async listed() {
    const text = await this.xrandr(["--listmonitors"]);
    return [...text.matchAll(/^\s*\d+: \+(\*?)(\S+) (\d+)\/\d+x(\d+)\/\d+\+(-?\d+)\+(-?\d+)/gm)].map((m) => ({
      output: m[2],
      primary: m[1] === "*",
      width: Number(m[3]),
      height: Number(m[4]),
      x: Number(m[5]),
      y: Number(m[6]),
    }));
  }

  async stop() {
    this.restore();
    await stopDisplayServer(this.server);
    fs.rmSync(this.work, { recursive: true, force: true });
  }
}

/** Whether the rectangle { x, y, width, height } lies wholly on `monitor`. */
export function whollyOn(rect, monitor) {
  return rect.x >= monitor.x && rect.y >= monitor.y && rect.x + rect.width <= monitor.x + monitor.width &&
    rect.y + rect.height <= monitor.y + monitor.height;
}

/** Cuts a screenshot of the whole display into one picture per monitor: `<stem>-<output>.png`. */
export async function cutPerMonitor(file, monitors, dir) {
  const stem = path.basename(file, ".png");
  const files = [];
  for (const m of monitors) {
    const out = path.join(dir, `${stem}-${m.output}.png`);
    const r = await run("convert", [file, "-crop", `${m.width}x${m.height}+${m.x}+${m.y}`, "+repage", out]);
    if (r.code !== 0) throw new Error(`convert: ${r.stderr}`);
    files.push(out);
  }
  return files;
}
