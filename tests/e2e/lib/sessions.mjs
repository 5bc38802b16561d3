// Desktop sessions other than the Xvfb one tests/e2e/run.sh gives: a headless Wayland compositor
// (weston) with or without XWayland, and a D-Bus session bus that starts only the services named.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { run, waitFor } from "./harness.mjs";

/**
 * A headless weston, as a Wayland session runs: its socket in XDG_RUNTIME_DIR, and with `xwayland`
 * an X display that XWayland serves. `env(base)` is a program's environment in it: WAYLAND_DISPLAY
 * as a session sets it, DISPLAY only where XWayland gives one.
 */
export class Weston {
  constructor(name, { xwayland }) {
    this.xwayland = xwayland;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), `qlm-weston-${name}-`));
    this.socket = `qlm-${name}-${process.pid}`;
    this.logFile = path.join(this.dir, "weston.log");
    this.xDisplay = null;
  }

  get runtimeDir() {
    return process.env.XDG_RUNTIME_DIR;
  }

  async start() {
    if (!this.runtimeDir) throw new Error("no XDG_RUNTIME_DIR: run inside tests/e2e/run.sh");
    const args = [
      "--backend=headless-backend.so",
      "--use-pixman", // draws, so that a screenshot shows the windows
      "--debug", // lets weston-screenshooter take the screenshots
      `--socket=${this.socket}`,
      "--width=1280",
      "--height=1024",
      "--idle-time=0",
      `--log=${this.logFile}`,
      ...(this.xwayland ? ["--xwayland"] : []),
    ];
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    this.child = spawn("weston", args, { env, cwd: this.dir, stdio: "ignore" });
    this.exit = new Promise((resolve) => this.child.on("exit", resolve));
    const socket = path.join(this.runtimeDir, this.socket);
    await waitFor("weston's socket", () => fs.existsSync(socket), { timeoutMs: 30_000 });
    if (this.xwayland) {
      this.xDisplay = await waitFor("XWayland's display", () => this.log().match(/xserver listening on display (:\d+)/)?.[1], {
        timeoutMs: 30_000,
      });
    }
  }

  log() {
    try {
      return fs.readFileSync(this.logFile, "utf8");
    } catch {
      return "";
    }
  }

  env(base) {
    const env = { ...base, WAYLAND_DISPLAY: this.socket, XDG_SESSION_TYPE: "wayland" };
    if (this.xDisplay) env.DISPLAY = this.xDisplay;
    else delete env.DISPLAY;
    return env;
  }

  /** The whole output as the compositor draws it, as `file` (PNG). */
  async screenshot(file) {
    const shots = fs.mkdtempSync(path.join(this.dir, "shot-"));
    const { code, stderr } = await run("weston-screenshooter", [], { cwd: shots, env: { ...process.env, WAYLAND_DISPLAY: this.socket } });
    const [taken] = fs.readdirSync(shots);
    if (code !== 0 || !taken) throw new Error(`weston-screenshooter failed: ${stderr}`);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.copyFileSync(path.join(shots, taken), file);
    return file;
  }

  async stop() {
    if (this.child && this.child.exitCode === null) {
      this.child.kill("SIGTERM");
      await this.exit;
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

/**
 * A D-Bus session bus of its own that can start only `services` (names of the system's session
 * service files), as a minimal desktop's bus: no keyring, no tray host unless one is started on it.
 */
export class SessionBus {
  constructor(name, services) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), `qlm-bus-${name}-`));
    const serviceDir = path.join(this.dir, "services");
    fs.mkdirSync(serviceDir);
    for (const service of services) {
      fs.copyFileSync(path.join("/usr/share/dbus-1/services", `${service}.service`), path.join(serviceDir, `${service}.service`));
    }
    this.config = path.join(this.dir, "session.conf");
    fs.writeFileSync(
      this.config,
      `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${this.dir}</listen>
  <servicedir>${serviceDir}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
    );
    this.address = null;
  }

  async start() {
    this.child = spawn("dbus-daemon", [`--config-file=${this.config}`, "--nofork", "--print-address=1"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    this.exit = new Promise((resolve) => this.child.on("exit", resolve));
    let out = "";
    this.child.stdout.on("data", (d) => (out += d));
    this.address = await waitFor("the bus's address", () => out.match(/^(unix:\S+)$/m)?.[1], { timeoutMs: 30_000 });
  }

  env(base) {
    return { ...base, DBUS_SESSION_BUS_ADDRESS: this.address };
  }

  async stop() {
    if (this.child && this.child.exitCode === null) {
      this.child.kill("SIGTERM");
      await this.exit;
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

/** A tray host on the bus of `env`, as a desktop's panel; the item's menu labels by `menu()`. */
export class TrayHost {
  static script = path.join(path.dirname(new URL(import.meta.url).pathname), "tray_host.py");

  constructor(env) {
    this.env = env;
    this.out = "";
  }

  async start() {
    this.child = spawn("/usr/bin/python3", [TrayHost.script, "serve"], { env: this.env, stdio: ["ignore", "pipe", "inherit"] });
    this.exit = new Promise((resolve) => this.child.on("exit", resolve));
    this.child.stdout.on("data", (d) => (this.out += d));
    await waitFor("the tray host serving", () => /^serving$/m.test(this.out), { timeoutMs: 30_000 });
  }

  /** The labels of the top entries of the first item that registered. */
  async menu() {
    const item = await waitFor("a tray item", () => this.out.match(/^item (\S+) (\S+)$/m));
    const { code, stdout, stderr } = await run("/usr/bin/python3", [TrayHost.script, "menu", item[1], item[2]], {
      env: this.env,
      timeout: 15_000,
    });
    if (code !== 0) throw new Error(`the tray menu could not be read: ${stderr}`);
    return JSON.parse(stdout);
  }

  async stop() {
    if (this.child && this.child.exitCode === null) {
      this.child.kill("SIGTERM");
      await this.exit;
    }
  }
}
