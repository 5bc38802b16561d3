// A headless Wayland compositor with XWayland: its X window manager puts a frame of its own
// around every X window (reparenting it, with a shadow margin), as a desktop's window manager
// does. X programs reach it through the display `use()` points DISPLAY at.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { waitFor } from "./harness.mjs";
import { OwnDisplay } from "./screen.mjs";

export class Weston extends OwnDisplay {
  static async start({ width = 1920, height = 1080 } = {}) {
    const runtime = fs.mkdtempSync(path.join(os.tmpdir(), "qlm-weston-"));
    fs.chmodSync(runtime, 0o700);
    const server = spawn(
      "weston",
      ["--backend=headless-backend.so", "--xwayland", "--socket=qlm-weston", `--width=${width}`, `--height=${height}`],
      { env: { ...process.env, XDG_RUNTIME_DIR: runtime }, stdio: ["ignore", "ignore", "pipe"] },
    );
    let log = "";
    server.stderr.on("data", (d) => (log += d));
    const ended = new Promise((resolve) => server.on("exit", resolve));
    const display = await waitFor("weston's X display", () => {
      if (server.exitCode !== null) throw new Error(`weston ended (${server.exitCode}): ${log.slice(-800)}`);
      return /xserver listening on display (:\d+)/.exec(log)?.[1] ?? null;
    });
    return new Weston(server, ended, runtime, display);
  }

  constructor(server, ended, runtime, display) {
    super(display);
    this.server = server;
    this.ended = ended;
    this.runtime = runtime;
  }

  async stop() {
    this.restore();
    if (this.server.exitCode === null) this.server.kill("SIGTERM");
    await this.ended;
    fs.rmSync(this.runtime, { recursive: true, force: true });
  }
}
