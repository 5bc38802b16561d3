// WebKitGTK, the engine the program draws its pages with: WebKitWebDriver driving MiniBrowser on the
// lane's X display. One browser session serves the whole run; each test file attaches to it.
import { Capabilities, Session, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http";
import { inject } from "vitest";
import { cropPng, framedAddress, hostAddress, loadFrame, type Engine, type WindowFrame } from "../window-frame";

declare module "vitest" {
  export interface ProvidedContext {
    webdriverUrl: string;
    webdriverSession: string;
  }
}

export const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

/** The session's capabilities: MiniBrowser under automation, which opens one plain web view. */
export const webkitCapabilities = () =>
  new Capabilities({
    browserName: "MiniBrowser",
    "webkitgtk:browserOptions": { binary: miniBrowser, args: ["--automation"] },
  });

/** Runs `fn(arg)` in the current browsing context and waits for its promise. */
async function run<R, A>(driver: WebDriver, fn: (arg: A) => R | Promise<R>, arg?: A): Promise<R> {
  const script = `const done = arguments[arguments.length - 1];
Promise.resolve().then(() => (${fn.toString()})(arguments[0])).then(
  (value) => done({ value: value === undefined ? null : value }),
  (e) => done({ error: String((e && e.stack) || e) }));`;
  const out = (await driver.executeAsyncScript(script, arg ?? null)) as { value?: R; error?: string };
  if (out.error !== undefined) throw new Error(`in the page: ${out.error}`);
  return out.value as R;
}

export function webkitEngine(): Engine {
  const driver = new WebDriver(
    new Session(inject("webdriverSession"), webkitCapabilities()),
    new Executor(new HttpClient(inject("webdriverUrl"))),
  );
  return {
    name: "webkitgtk",
    async open(path, initScript, size): Promise<WindowFrame> {
      const src = await framedAddress(path, initScript);
      await driver.switchTo().defaultContent();
      await driver.get(hostAddress());
      await driver.manage().setTimeouts({ script: 20_000 });
      await run(driver, loadFrame, { src, ...size });
      await driver.switchTo().frame(0);
      return {
        evaluate: (fn, arg) => run(driver, fn, arg),
        async screenshot() {
          const inner = await run(driver, () => ({ width: innerWidth, height: innerHeight }));
          await driver.switchTo().defaultContent();
          const png = Buffer.from(await driver.takeScreenshot(), "base64");
          await driver.switchTo().frame(0);
          return cropPng(png, inner);
        },
        async close() {
          await driver.switchTo().defaultContent();
          await driver.get("about:blank");
        },
      };
    },
    // the session belongs to the run, not to the file
    close: async () => {},
  };
}
