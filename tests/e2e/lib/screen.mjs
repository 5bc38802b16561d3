// A second X display with a screen of a given size, for a program that must run on another
// monitor than the run's own (a laptop's 1366 x 768, say). The test's helpers and the programs it
// starts use the display named by DISPLAY: `use()` points them at this one, `stop()` back.
import { spawn } from "node:child_process";

export class Screen {
  /** Starts Xvfb with one screen of `width` x `height`; resolves once it takes clients. */
  static async start(width, height) {
    const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
    });
    let errors = "";
    server.stderr.on("data", (d) => (errors += d));
    const display = await new Promise((resolve, reject) => {
      let text = "";
      server.stdio[3].on("data", (d) => {
        text += d;
        if (text.includes("\n")) resolve(`:${text.trim()}`);
      });
      server.on("exit", (code) => reject(new Error(`Xvfb ended (${code}): ${errors.slice(-500)}`)));
    });
    return new Screen(server, display, { width, height });
  }

  constructor(server, display, size) {
    this.server = server;
    this.display = display;
    this.size = size;
    this.previous = undefined;
  }

  /** Points DISPLAY at this screen for everything started from now on. */
  use() {
    this.previous = process.env.DISPLAY;
    process.env.DISPLAY = this.display;
  }

  /** Points DISPLAY back and ends the server. */
  async stop() {
    if (this.previous !== undefined) process.env.DISPLAY = this.previous;
    this.previous = undefined;
    if (this.server.exitCode !== null) return;
    const ended = new Promise((resolve) => this.server.on("exit", resolve));
    this.server.kill("SIGTERM");
    await ended;
  }
}
