// The engine a test file runs in: Chromium in the browser tests, WebKitGTK in the WebKitGTK lane.
import { afterAll, beforeAll, inject } from "vitest";
import { webkitEngine } from "./webkitgtk/webkitgtk";
import { launchChromium } from "./browser";
import { framedAddress, hostAddress, loadFrame, type Engine, type WindowFrame } from "./window-frame";

declare module "vitest" {
  export interface ProvidedContext {
    engine: "chromium" | "webkitgtk";
  }
}

async function chromiumEngine(): Promise<Engine> {
  const browser = await launchChromium();
  return {
    name: "chromium",
    async open(path, initScript, size): Promise<WindowFrame> {
      const context = await browser.newContext({ viewport: { width: 1400, height: 1700 } });
      const page = await context.newPage();
      await page.goto(hostAddress());
      await page.evaluate(loadFrame, { src: await framedAddress(path, initScript), ...size });
      const frame = (await (await page.$("#window"))!.contentFrame())!;
      return {
        evaluate: (fn, arg) => frame.evaluate(fn as (a: unknown) => never, arg),
        screenshot: () => page.locator("#window").screenshot(),
        close: () => context.close(),
      };
    },
    close: () => browser.close(),
  };
}

/** The engine of this run, started before the file's first test and closed after its last. */
export function useEngine(): () => Engine {
  let engine: Engine | undefined;
  beforeAll(async () => {
    engine = inject("engine") === "webkitgtk" ? webkitEngine() : await chromiumEngine();
  });
  afterAll(async () => engine?.close());
  return () => {
    if (!engine) throw new Error("no engine");
    return engine;
  };
}
