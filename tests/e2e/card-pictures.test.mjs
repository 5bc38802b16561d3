// Card pictures that never end, are 200 MB long, or drip a byte a second, at the service's card-art
// address: the real program's pool window still lists its cards, each picture falls back to the
// card-data service (the dripping ones once the downloads' 15 s have passed), no picture body is
// read much past the downloads' 8 MB limit, and the process tree's memory stays bounded. The core's cache folder cannot be made, so the core answers no picture and every
// picture request comes from the pages' own loads. Run by tests/e2e/run.sh.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import * as catalog from "../../tools/fixture-service/catalog.mjs";
import { gameScript } from "../../tools/gen-power-log/game-script.mjs";
import { descendants, memoryKb } from "../../tools/lib/process-tree.mjs";
import {
  accessibleNodes,
  clickNode,
  expectFreshPaint,
  findWindow,
  keepFailureEvidence,
  MAIN,
  outputDir,
  POOL,
  Program,
  screenshot,
  waitFor,
  waitForFreshPaint,
  waitForText,
} from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

// The downloads' body limit, and what may have gone out past it into the sockets' buffers by the
// time the client stops reading.
const bodyLimit = 8_000_000;
const socketSlack = 16 * 1024 * 1024;
// Three windows take about 210 MB PSS at rest; unbounded pictures took the web process alone past
// 2.6 GB. The bound leaves room for a busy machine's lazy reclaim, not for an unbounded body.
const treePssLimitMb = 900;

const treePssMb = (pid) => descendants(pid).reduce((sum, p) => sum + memoryKb(p, "Pss"), 0) / 1024;
const commandOf = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
};
// The web processes' PSS alone: the pictures were theirs to read before the shell fetched them.
const webPssMb = (pid) =>
  descendants(pid).filter((p) => commandOf(p) === "WebKitWebProces").reduce((sum, p) => sum + memoryKb(p, "Pss"), 0) / 1024;

describe("card pictures without end at the service's card-art address", () => {
  const around = new GameSurroundings("card-pictures");
  const script = gameScript("1");
  const figures = [];
  let program;

  const requests = (prefix) => around.fixture.requests.filter((r) => r.path.startsWith(prefix));
  const control = (p, init) =>
    fetch(`${around.fixture.url}${p}`, init).then((r) => assert.equal(r.status, 200, `fixture control ${p}`));

  before(() => around.open());
  after(async () => {
    fs.writeFileSync(path.join(outputDir, "card-pictures-memory.json"), JSON.stringify(figures, null, 2));
    await around.close({ program, requestsFile: "card-pictures-fixture-requests.json" });
  });

  for (const mode of ["endless", "huge", "dripping"]) {
    it(`${mode}: the pool lists its cards, each picture falls back, memory stays bounded`, async () => {
      const { folders, localAppData, writer } = around.place({ sub: mode, lines: script.lines });
      // A file where the cache folder belongs: card_art_path fails, the page keeps its remote sources.
      fs.mkdirSync(path.dirname(folders.cardArtDir), { recursive: true });
      fs.writeFileSync(folders.cardArtDir, "not a folder");
      await control("/__fixture/reset", { method: "POST" });
      await control("/__fixture/override", {
        method: "POST",
        body: JSON.stringify({ path: "/api/v1/card_art/", prefix: true, malformed: mode }),
      });
      let step = "start";
      let peakMb = 0;
      let peakWebMb = 0;
      const sample = () => {
        if (!program?.running) return;
        peakMb = Math.max(peakMb, treePssMb(program.child.pid));
        peakWebMb = Math.max(peakWebMb, webPssMb(program.child.pid));
      };
      const sampler = setInterval(sample, 100);
      try {
        program = new Program(`card-pictures-${mode}`, folders.env(localAppData));
        await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
        await waitForFreshPaint(program, "main");

        step = "lobby";
        await writer.writeUntil(script.stops.lobby);
        await waitForText("the lobby's viable comps", MAIN, /viable comps/i);

        step = "pool";
        await clickNode(MAIN, (n) => n.role === "push button" && /^open minion pool/i.test(n.name), "the open-pool button");
        await waitFor(`a visible window titled "${POOL}"`, () => findWindow(POOL));
        const poolNames = new Set(catalog.pool.map((c) => c.name));
        const listed = await waitFor(
          "the pool window's cards",
          async () => {
            const cards = (await accessibleNodes()).filter((n) => n.window === POOL && n.role === "push button" && poolNames.has(n.name));
            return cards.length >= 5 && cards;
          },
          { timeoutMs: 60_000 },
        );

        step = "fallback";
        // Every card whose card art was asked for (the pictures near the view: they load lazily)
        // went on to the card-data service once that picture had failed; none needed a third source.
        const byId = new Map(catalog.pool.map((c) => [c.card_id, c]));
        const proxied = await waitFor("the card-art requests of the first cards", () => {
          const asked = requests("/api/v1/card_art/");
          return asked.length >= 5 && asked;
        });
        const askedIds = [...new Set(proxied.map((r) => decodeURIComponent(r.path.split("/").pop())))];
        await waitFor(
          "each card's card-data picture after its failed card art",
          () => {
            const dataPaths = new Set(requests("/card-data/").map((r) => r.path));
            return askedIds.every((id) => dataPaths.has(`/card-data/api/v1/cards/${byId.get(id).dbf_id}/image`));
          },
          { timeoutMs: 90_000 },
        );
        await waitFor("every card-art body given up or done", () => requests("/api/v1/card_art/").every((r) => r.answered), {
          timeoutMs: 60_000,
        });
        for (const r of requests("/api/v1/card_art/")) {
          assert.ok(r.sentBytes <= bodyLimit + socketSlack, `${r.path}: ${r.sentBytes} bytes went out`);
        }
        assert.deepEqual(requests("/public-art/").map((r) => r.path), [], "a third source was asked");
        await expectFreshPaint(program, POOL, `card-pictures-${mode}-pool`);
        await screenshot(`card-pictures-${mode}-pool`);

        sample();
        figures.push({ mode, peakTreePssMb: Math.round(peakMb), peakWebPssMb: Math.round(peakWebMb), cards: listed.length });
        assert.ok(peakMb < treePssLimitMb, `the process tree reached ${Math.round(peakMb)} MB PSS`);
        assert.ok(program.running, "the program ended");
      } catch (e) {
        figures.push({ mode, failedAt: step, peakTreePssMb: Math.round(peakMb), peakWebPssMb: Math.round(peakWebMb) });
        e.message = `${step}: ${e.message} (peak PSS ${Math.round(peakMb)} MB)`;
        await keepFailureEvidence(`card-pictures-FAILED-${mode}`, e, program);
        throw e;
      } finally {
        clearInterval(sampler);
        await program?.stop();
      }
    });
  }
});
