// The WebKitGTK lane's set-up: the same fixture service, built pages and static server as the
// Chromium tests, plus WebKitWebDriver and one MiniBrowser session on the lane's X display.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { resolve } from "node:path";
import { Builder } from "selenium-webdriver";
import type { TestProject } from "vitest/node";
import { webkitCapabilities } from "./webkitgtk";

const freePort = () =>
  new Promise<number>((done, fail) => {
    const s = createServer();
    s.on("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address() as { port: number };
      s.close(() => done(port));
    });
  });

async function waitForDriver(url: string) {
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${url}/status`)).ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`WebKitWebDriver did not answer at ${url}`);
}

export default async function setup(project: TestProject) {
  if (!process.env.DISPLAY) throw new Error("the WebKitGTK lane needs an X display (npm run test:pages-webkitgtk starts one)");
  process.env.QLM_UI_TEST_OUTPUT ??= resolve(import.meta.dirname, "../../../build/test-output/ui-webkit");
  const { default: pagesSetup } = await import("../global-setup");
  const stopPages = await pagesSetup(project);

  const port = await freePort();
  // The program draws without compositing (its web views never use hardware acceleration), and
  // that changes what gets drawn (no backdrop blur); MiniBrowser inherits this from its driver.
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: ["ignore", "ignore", "inherit"],
    env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: "1" },
  });
  const url = `http://127.0.0.1:${port}`;
  let driver;
  try {
    await waitForDriver(url);
    driver = await new Builder().usingServer(url).withCapabilities(webkitCapabilities()).build();
    // room for the widest window the tests ask for, with the window at the top left of the view
    await driver.manage().window().setRect({ x: 0, y: 0, width: 1400, height: 1700 });
  } catch (e) {
    driverProcess.kill();
    await stopPages();
    throw e;
  }
  project.provide("webdriverUrl", url);
  project.provide("webdriverSession", (await driver.getSession()).getId());

  return async () => {
    await driver.quit().catch(() => {});
    driverProcess.kill();
    await stopPages();
  };
}
