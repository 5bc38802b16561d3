// The WebKitGTK lane: the page tests that measure sizes, zoom, layout or paint, and the writing
// calls' handling of replies that go on, run in the engine the program ships (MiniBrowser through
// WebKitWebDriver), against the same built page, fake bridge and fixture service as the Chromium
// tests. Screenshots go to build/test-output/ui-webkit/.
import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import { deploymentDefines, readDeployment } from "./deployment.ts";

export default defineConfig({
  root: import.meta.dirname,
  define: deploymentDefines(readDeployment(resolve(import.meta.dirname, "../overlay/deployment.fixture.json"))),
  test: {
    environment: "node",
    include: ["page-tests/window-*.test.ts", "page-tests/service-posts.test.ts"],
    globalSetup: ["page-tests/webkitgtk/global-setup.ts"],
    provide: { engine: "webkitgtk" },
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
