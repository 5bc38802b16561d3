import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { deploymentDefines, readDeployment } from "./deployment.ts";

// The program embeds exactly what lands in ../dist (or QLM_UI_OUT_DIR, where a second build of the
// program keeps its own): index.html, one script module and one style sheet, both with
// content-hashed names.
export default defineConfig({
  root: import.meta.dirname,
  plugins: [react(), tailwindcss()],
  define: deploymentDefines(readDeployment()),
  publicDir: false,
  build: {
    outDir: process.env.QLM_UI_OUT_DIR || "../dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Sized for a machine shared by many runs: a test that takes 0.7 s alone can take ten times
    // that under load, and a timeout says nothing about the code under test.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
