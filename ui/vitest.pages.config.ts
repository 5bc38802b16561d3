// Real-browser tests: Debian's Chromium driven by playwright-core, against the built page and the
// fixture service, both started by the global setup.
import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import { deploymentDefines, readDeployment } from "./deployment.ts";

export default defineConfig({
  root: import.meta.dirname,
  // The tests import the page's own modules (texts, palette) to compare against what it shows.
  define: deploymentDefines(readDeployment(resolve(import.meta.dirname, "../overlay/deployment.fixture.json"))),
  test: {
    environment: "node",
    include: ["page-tests/**/*.test.ts"],
    globalSetup: ["page-tests/global-setup.ts"],
    provide: { engine: "chromium" },
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
