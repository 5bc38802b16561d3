// Starts what the browser tests need and stops it afterwards: the fixture service on a free port,
// the page built against it (the production build and the widget harness), and a static server.
import { createReadStream } from "node:fs";
import { mkdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, resolve } from "node:path";
import { build } from "vite";
import type { TestProject } from "vitest/node";
import { startFixtureService } from "../../tools/fixture-service/server.mjs";

const uiDir = resolve(import.meta.dirname, "..");
// QLM_UI_TEST_OUTPUT lets two runs side by side keep their builds and screenshots apart.
export const outputDir = process.env.QLM_UI_TEST_OUTPUT
  ? resolve(process.env.QLM_UI_TEST_OUTPUT)
  : resolve(uiDir, "../build/test-output/ui");

declare module "vitest" {
  export interface ProvidedContext {
    appUrl: string;
    harnessUrl: string;
    fixtureUrl: string;
    fixtureToken: string;
    appDir: string;
    outputDir: string;
    /** Origin of the static server, whose /__window/ pages host the page in a sized frame. */
    staticOrigin: string;
  }
}

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

// A page of the app stands in a frame of the host page, sized as the shell sizes its window; it gets
// a registered script before its own (the fake bridge), as the shell gives it the real one. WebDriver
// has no way to run a script ahead of a page's, so the server writes it into the page.
// The blinking pixel in the corner keeps the view repainting: WebKitGTK without compositing answers a
// screenshot only after its next paint, and a page that stands still never paints again.
const hostPage = `<!doctype html><html><head><meta charset="UTF-8"><style>
html,body{margin:0;background:#3a4350}iframe{display:block;border:0;background:transparent}
#tick{position:fixed;right:0;bottom:0;width:1px;height:1px;animation:tick .2s steps(2) infinite}
@keyframes tick{from{background:#3a4350}to{background:#3a4351}}
</style></head><body><iframe id="window" width="340" height="760"></iframe><div id="tick"></div></body></html>`;

function serveStatic(mounts: Array<[prefix: string, dir: string]>): Promise<Server> {
  const scripts = new Map<string, string>();
  const findFile = async (path: string): Promise<string | null> => {
    for (const [prefix, dir] of mounts) {
      if (!path.startsWith(prefix)) continue;
      const file = normalize(join(dir, path.slice(prefix.length) || "index.html"));
      if (!file.startsWith(dir)) return null;
      try {
        return (await stat(file)).isFile() ? file : null;
      } catch {
        return null;
      }
    }
    return null;
  };
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    if (req.method === "POST" && path === "/__window/script") {
      let body = "";
      for await (const chunk of req) body += chunk;
      const id = String(scripts.size + 1);
      scripts.set(id, body);
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ id }));
      return;
    }
    if (path === "/__window/host.html") {
      res.writeHead(200, { "Content-Type": types[".html"] }).end(hostPage);
      return;
    }
    const framed = /^\/__window\/(\d+)(\/.*)$/.exec(path);
    if (framed) {
      const [, id, rest] = framed;
      const script = scripts.get(id);
      if (script !== undefined && rest === "/init.js") {
        res.writeHead(200, { "Content-Type": types[".js"], "Cache-Control": "no-store" }).end(script);
        return;
      }
      const file = script === undefined ? null : await findFile(rest);
      if (file && extname(file) === ".html") {
        const html = (await readFile(file, "utf8")).replace("<head>", `<head><script src="/__window/${id}/init.js"></script>`);
        res.writeHead(200, { "Content-Type": types[".html"], "Cache-Control": "no-store" }).end(html);
        return;
      }
      res.writeHead(404).end("not found");
      return;
    }
    const file = await findFile(path);
    if (file) {
      res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
      createReadStream(file).pipe(res);
      return;
    }
    res.writeHead(404).end("not found");
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

function restoreEnv(name: string, value: string | undefined) {
  if (value === undefined) delete process.env[name];
  else process.env[name] = value;
}

export default async function setup(project: TestProject) {
  await mkdir(outputDir, { recursive: true });
  const fixture = await startFixtureService({ port: 0 });

  const work = join(outputDir, "build");
  await rm(work, { recursive: true, force: true });
  await mkdir(work, { recursive: true });
  const deployment = join(work, "deployment.json");
  await writeFile(
    deployment,
    JSON.stringify({
      service_web_base: fixture.url,
      card_data_base: `${fixture.url}/card-data`,
      public_art_base: `${fixture.url}/public-art/v1`,
    }),
  );

  // The test runner sets NODE_ENV=test, which would make Vite bundle React's development build.
  const previous = { deployment: process.env.QLM_DEPLOYMENT, nodeEnv: process.env.NODE_ENV };
  process.env.QLM_DEPLOYMENT = deployment;
  process.env.NODE_ENV = "production";
  const appDir = join(work, "app");
  const harnessDir = join(work, "harness");
  try {
    const configFile = join(uiDir, "vite.config.ts");
    await build({ configFile, mode: "production", logLevel: "warn", build: { outDir: appDir, emptyOutDir: true } });
    await build({
      configFile,
      mode: "production",
      logLevel: "warn",
      base: "/harness/",
      build: {
        outDir: harnessDir,
        emptyOutDir: true,
        rollupOptions: { input: join(uiDir, "page-tests/harness/index.html") },
      },
    });
  } finally {
    restoreEnv("QLM_DEPLOYMENT", previous.deployment);
    restoreEnv("NODE_ENV", previous.nodeEnv);
  }

  const server = await serveStatic([
    ["/harness/", harnessDir],
    ["/", appDir],
  ]);
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  project.provide("appUrl", `${origin}/index.html`);
  project.provide("harnessUrl", `${origin}/harness/page-tests/harness/index.html`);
  project.provide("fixtureUrl", fixture.url);
  project.provide("fixtureToken", fixture.token);
  project.provide("appDir", appDir);
  project.provide("outputDir", outputDir);
  project.provide("staticOrigin", origin);

  return async () => {
    await new Promise<void>((done) => {
      server.closeAllConnections();
      server.close(() => done());
    });
    await fixture.close();
  };
}
