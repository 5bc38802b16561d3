// A second X display with a screen of a given size, for a program that must run on another
// monitor than the run's own (a laptop's 1366 x 768, say). The test's helpers and the programs it
// starts use the display named by DISPLAY: `use()` points them at this one, `stop()` back.
import { spawn } from "node:child_process";

/** A display of the test's own: `use()` points DISPLAY at it for everything started from then on, `restore()` back. */
export class OwnDisplay {
  constructor(display) {
    this.display = display;
    this.previous = undefined;
  }

  use() {
    this.previous = process.env.DISPLAY;
    process.env.DISPLAY = this.display;
  }

  restore() {
    if (this.previous !== undefined) process.env.DISPLAY = this.previous;
    this.previous = undefined;
  }
}

export class Screen extends OwnDisplay {
  /** Starts Xvfb with one screen of `width` x `height`; resolves once it takes clients. */
  static async start(width, height) {
    const { server, display } = await startDisplayServer("Xvfb", ["-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"]);
    return new Screen(server, display, { width, height });
  }

  constructor(server, display, size) {
    super(display);
    this.server = server;
    this.size = size;
  }

  /** Points DISPLAY back and ends the server. */
  async stop() {
    this.restore();
    await stopDisplayServer(this.server);
  }
}

/**
 * Starts an X server (`file` with `args`, to which the display's choice is added) on a free
 * display; resolves to { server, display } once it takes clients.
 */
export async function startDisplayServer(file, args) {
  const server = spawn(file, ["-displayfd", "3", ...args], { stdio: ["ignore", "ignore", "pipe", "pipe"] });
  let errors = "";
  server.stderr.on("data", (d) => (errors += d));
  const display = await new Promise((resolve, reject) => {
    let text = "";
    server.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    server.on("exit", (code) => reject(new Error(`${file} ended (${code}): ${errors.slice(-800)}`)));
  });
  return { server, display };
}

/** Ends a server startDisplayServer started. */
export async function stopDisplayServer(server) {
  if (server.exitCode !== null) return;
  const ended = new Promise((resolve) => server.on("exit", resolve));
  server.kill("SIGTERM");
  await ended;
}
