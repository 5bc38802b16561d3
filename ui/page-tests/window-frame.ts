// The page in a window of a given size, the same way in both engines the page tests run in: a frame
// of the static server's host page stands for the shell's window, the fake bridge is written into the
// page ahead of its scripts, and the bridge's setSize resizes the frame as the shell resizes its window.
import { execFileSync } from "node:child_process";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { inject } from "vitest";

export interface WindowSize {
  width: number;
  height: number;
}

/** A page shown in its window. `evaluate` runs in the page; the function must not close over anything. */
export interface WindowFrame {
  evaluate<R, A = undefined>(fn: (arg: A) => R | Promise<R>, arg?: A): Promise<R>;
  /** A PNG of the window (the frame's area only). */
  screenshot(): Promise<Buffer>;
  close(): Promise<void>;
}

export interface Engine {
  readonly name: "chromium" | "webkitgtk";
  /** Shows `path` of the static server in a window of `size`, with `initScript` run before the page's scripts. */
  open(path: string, initScript: string, size: WindowSize): Promise<WindowFrame>;
  close(): Promise<void>;
}

/** Registers a script with the static server; the returned address serves `path` with it. */
export async function framedAddress(path: string, initScript: string): Promise<string> {
  const res = await fetch(`${inject("staticOrigin")}/__window/script`, { method: "POST", body: initScript });
  const { id } = (await res.json()) as { id: string };
  return `/__window/${id}${path}`;
}

export const hostAddress = () => `${inject("staticOrigin")}/__window/host.html`;

/** Points the host page's frame at `src` with the given size; runs in the host page. */
export function loadFrame(a: { src: string; width: number; height: number }) {
  const frame = document.getElementById("window") as HTMLIFrameElement;
  frame.style.width = `${a.width}px`;
  frame.style.height = `${a.height}px`;
  return new Promise<void>((done) => {
    frame.addEventListener("load", () => done(), { once: true });
    frame.src = a.src;
  });
}

/** A script that calls `fn` with `arg` once, as a page's first script. */
export const callScript = (fn: (arg: never) => unknown, arg: unknown) => `(${fn.toString()})(${JSON.stringify(arg)});\n`;

/** The pixels of a PNG as RGBA bytes, through ImageMagick. */
export function pngPixels(png: Buffer): { width: number; height: number; rgba: Buffer } {
  const size = execFileSync("identify", ["-format", "%w %h", "png:-"], { input: png }).toString().split(" ").map(Number);
  const rgba = execFileSync("convert", ["png:-", "-depth", "8", "rgba:-"], { input: png, maxBuffer: 1 << 28 });
  return { width: size[0], height: size[1], rgba };
}

/** Crops a PNG to its top-left `size`. */
export function cropPng(png: Buffer, size: WindowSize): Buffer {
  return execFileSync("convert", ["png:-", "-crop", `${size.width}x${size.height}+0+0`, "+repage", "png:-"], {
    input: png,
    maxBuffer: 1 << 28,
  });
}

export async function saveShot(png: Buffer, name: string) {
  const dir = inject("outputDir");
  await mkdir(dir, { recursive: true });
  await writeFile(join(dir, `${name}.png`), png);
}
