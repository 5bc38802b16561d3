// The real program through a whole game while the world around it misbehaves: the service's
// answers to the lobby-state pushes or to the match report never end or never begin, both POSTs
// are redirected in a loop, the card pictures never end, weigh 200 MB or are an error page until
// the sources recover, the statistics (all but the lobby's) come one byte a second or as a gzip
// bomb, the pool window's lobby reply holds 100,000 tiers, a hero's name weighs 7.5 MB. Web sync
// is on, so
// both POSTs go out. In each world the views show their data or their loading or failure state,
// window main reaches the match end, exactly one match report reaches the service right after the
// game's end, every answer that never ends (or is too big to take) is given up by the program, and
// the memory of the program's process tree (web and network processes included) stays within a
// bound, and the card-art cache holds only pictures. Run by tests/e2e/run.sh, one program per world; each world's figures go to
// world-figures.json in the output folder.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import * as catalog from "../../tools/fixture-service/catalog.mjs";
import { gameScript } from "../../tools/gen-power-log/game-script.mjs";
import { watchTreePss } from "../../tools/lib/process-tree.mjs";
import {
  accessibleNodes,
  clickNode,
  COMP,
  eventsOf,
  findWindow,
  keepFailureEvidence,
  MAIN,
  outputDir,
  paintEvents,
  pointTo,
  POOL,
  Program,
  readableText,
  screenshot,
  waitFor,
  waitForFreshPaint,
  waitForHeroBoxes,
  waitForText,
} from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

// A normal game of this file peaked at 171 to 269 MB of PSS over the whole process tree in 17 runs
// on the shared 8-core test machine (PSS splits a library's pages among every process on the
// machine that maps it, hence the spread); half as much again as the highest is the least bound.
// A misbehaving world may also take half as much again as the normal game of the same run.
const PEAK_BOUND_MB = 400;
const PEAK_BOUND_OF_NORMAL = 1.5;
// Past this the program is stopped at once: the machine is shared, and the run has failed anyway.
const MEMORY_CEILING_MB = 1500;
const MEMORY_SAMPLE_MS = 200;
// The report goes out as the match-end view comes; this only keeps a stuck one from hanging the run.
const REPORT_WAIT_MS = 10_000;
// A program that gives up what it cannot take does so well within this.
const GIVE_UP_WAIT_MS = 30_000;
const HOVERED_CARDS = 8;

const pictureFamilies = ["/api/v1/card_art/", "/card-data/", "/public-art/"];
// The lobby answers, so that the comp and pool windows open and ask for more.
const statistics = ["/api/v1/hero_picks", "/api/v1/trinket_picks", "/api/v1/comps/", "/api/v1/cards/"];

// A gateway's error page in front of the picture services: status 200, HTML, and longer than the
// smallest picture, so only its bytes tell that it is none.
const errorPage = `<!doctype html><html><head><title>502 Bad Gateway</title></head><body>${"<p>The picture service is unavailable.</p>".repeat(60)}</body></html>`;

const worlds = [
  { name: "normal", overrides: [] },
  { name: "lobby-state answers endless", overrides: [{ path: "/api/v1/lobby/state", method: "POST", malformed: "endless" }] },
  { name: "match-report answer endless", overrides: [{ path: "/api/v1/matches", method: "POST", malformed: "endless" }] },
  { name: "card pictures endless", overrides: pictureFamilies.map((path) => ({ path, prefix: true, method: "GET", malformed: "endless" })) },
  { name: "card pictures 200 MB", overrides: pictureFamilies.map((path) => ({ path, prefix: true, method: "GET", malformed: "huge" })) },
  {
    // Until the pool's cards are hovered; then the sources recover, and the hovered cards' pictures
    // are asked for again.
    name: "card pictures an error page, then recovered",
    overrides: pictureFamilies.map((path) => ({ path, prefix: true, method: "GET", status: 200, body: errorPage })),
    recovers: true,
  },
  {
    name: "statistics dripping",
    overrides: statistics.map((path) => ({ path, prefix: path.endsWith("/"), method: "GET", malformed: "dripping" })),
  },
  // More pushes than the engine has connections per host, none of them ever answered.
  { name: "lobby-state never answered", overrides: [{ path: "/api/v1/lobby/state", method: "POST", malformed: "silent" }], pushes: 7 },
  {
    name: "POSTs redirected in a loop",
    overrides: ["/api/v1/lobby/state", "/api/v1/matches"].map((path) => ({ path, method: "POST", malformed: "redirect-loop" })),
  },
  {
    name: "statistics gzip bomb",
    overrides: statistics.map((path) => ({ path, prefix: path.endsWith("/"), method: "GET", malformed: "gzip-bomb" })),
  },
  // Only the pool window's request: it asks without a hero, the main overlay's lobby with one.
  { name: "pool of 100,000 tiers", overrides: [{ path: "/api/v1/lobby", method: "GET", withoutQueryKey: "hero_card", malformed: "many-keys" }] },
  { name: "hero name of 7.5 MB", overrides: [{ path: "/api/v1/hero_picks", method: "GET", malformed: "huge-name" }] },
];

const mb = (kb) => Math.round(kb / 1024);

/** The names in the card-art cache; none when it does not exist. */
const cachedNames = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).sort() : []);

/** Whether `bytes` begin a PNG, JPEG, GIF or WebP picture. */
function isPicture(bytes) {
  const text = (from, to) => bytes.subarray(from, to).toString("latin1");
  return (
    text(0, 8) === "\x89PNG\r\n\x1a\n" ||
    text(0, 3) === "\xff\xd8\xff" ||
    ["GIF87a", "GIF89a"].includes(text(0, 6)) ||
    (text(0, 4) === "RIFF" && text(8, 12) === "WEBP")
  );
}

/** The PSS of `program`'s process tree, sampled; the program is stopped past the ceiling. */
const watchMemory = (program) =>
  watchTreePss(program.child.pid, { everyMs: MEMORY_SAMPLE_MS, ceilingKb: MEMORY_CEILING_MB * 1024, onCeiling: () => program.child.kill("SIGKILL") });

describe("a misbehaving world", () => {
  const around = new GameSurroundings("world");
  const script = gameScript("1");
  const figures = [];
  // The bound of this run: the least one, or half as much again as this run's normal game.
  const peakBoundMb = () => {
    const normal = figures.find((f) => f.world === "normal")?.peakPssMb;
    return typeof normal === "number" ? Math.max(PEAK_BOUND_MB, Math.round(PEAK_BOUND_OF_NORMAL * normal)) : PEAK_BOUND_MB;
  };
  let facts;
  let program;


  before(async () => {
    await around.open();
    facts = await around.factsOf(script);
  });

  after(async () => {
    fs.writeFileSync(path.join(outputDir, "world-figures.json"), JSON.stringify(figures, null, 2));
    await around.close({ program, requestsFile: "world-fixture-requests.json" });
  });

  for (const world of worlds) {
    const misbehaving = (r) =>
      world.overrides.some((o) => r.method === o.method && (o.prefix ? r.path.startsWith(o.path) : r.path === o.path));
    const heroPicks = world.overrides.find((o) => o.path === "/api/v1/hero_picks")?.malformed;
    const statisticsDrip = heroPicks === "dripping";
    // The modes whose answers a program must give up: they never end, never begin, or are too big
    // to take.
    const mustGiveUp = world.overrides.some((o) => ["endless", "huge", "silent", "gzip-bomb"].includes(o.malformed));
    const stem = world.name.replace(/\W+/g, "-");

    it(`${world.name}: the views show their state, one match report goes out at the end, memory stays bounded`, async () => {
      const requests = (p) => around.fixture.requests.filter((r) => r.path === p || (p.endsWith("/") && r.path.startsWith(p)));
      const { folders, localAppData, writer } = around.place({ sub: stem, lines: script.lines });
      fs.mkdirSync(path.dirname(folders.settingsFile), { recursive: true });
      fs.writeFileSync(folders.settingsFile, JSON.stringify({ overlay_token: around.fixture.token, sync_enabled: true }));
      await around.control("/__fixture/reset", { method: "POST" });
      for (const o of world.overrides) await around.control("/__fixture/override", { method: "POST", body: JSON.stringify(o) });

      const seen = { world: world.name, peakPssMb: null, reportAfterMs: null, reports: 0, misbehavingRequests: 0, givenUp: 0, sentMb: 0 };
      // Checks that fail are gathered, so that one run gives all its figures; once the program has
      // ended there is nothing more to look at.
      const problems = [];
      const soft = async (what, fn) => {
        try {
          await fn();
          return true;
        } catch (e) {
          if (!program.running) throw new Error(`${what}: the program ended: ${JSON.stringify(program.exited)}`);
          problems.push(`${what}: ${e.message}`);
          return false;
        }
      };
      // Writes the game up to line `until` in steps, each step that brings unseen shop cards waited
      // for as a lobby-state push of its own, until `count` pushes have gone out.
      const pushOneShopAtATime = async (count, until) => {
        const pushes = () => requests("/api/v1/lobby/state").length;
        const seenBy = async (lines) =>
          new Set((await eventsOf(script.lines.slice(0, lines).join("\n") + "\n", path.join(around.work, `${stem}-prefix.log`)))
            .filter((e) => e.type === "shop_changed")
            .flatMap((e) => e.card_ids)).size;
        const from = writer.written;
        let seen = await seenBy(from);
        const steps = 12 * count;
        for (let k = 1; k <= steps && pushes() < count; k++) {
          const at = from + Math.floor(((until - from) * k) / steps);
          const now = await seenBy(at);
          const before = pushes();
          await writer.writeUntil(at);
          if (now > seen) await waitFor(`lobby-state push ${before + 1}`, () => pushes() > before);
          seen = now;
        }
        assert.ok(pushes() >= count, `only ${pushes()} lobby-state pushes in the game`);
      };
      let step = "start";
      let memory;
      let endWrittenAt;
      try {
        program = new Program(`world-${stem}`, folders.env(localAppData));
        memory = watchMemory(program);
        await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN), { timeoutMs: 30_000 });
        await waitForText("the idle pill", MAIN, /idle · not in match/i);
        await waitForFreshPaint(program, "main");

        // From here on the game goes on whatever a view shows: its log is written in any case.
        step = "hero pick";
        await writer.writeUntil(script.stops.pick);
        await soft("hero pick", async () => {
          await waitFor("the hero-picks request", () => requests("/api/v1/hero_picks").length > 0);
          if (statisticsDrip) {
            await waitForText("the pill that waits for the hero statistics", MAIN, /loading stats…/i);
          } else if (!heroPicks) {
            await waitForHeroBoxes(facts.offered.length);
          }
        });

        step = "lobby";
        if (world.pushes) {
          await soft("the lobby-state pushes", () => pushOneShopAtATime(world.pushes, script.stops.lobby));
        }
        await writer.writeUntil(script.stops.lobby);
        const lobbyShown = await soft("lobby", () => waitForText("the lobby's viable comps", MAIN, /viable comps/i));

        step = "trinket offer";
        await writer.writeUntil(script.stops.trinket);
        if (!heroPicks) await soft("trinket offer", () => waitForText("the trinket picks", MAIN, /trinket pick/i));
        await screenshot(`world-${stem}-1-trinkets`);

        let poolShown = false;
        if (lobbyShown) {
          step = "comp and pool";
          // Every viable comp opened in turn: the comp window follows each, asking for each.
          await soft("comp window", async () => {
            const known = [...catalog.comps].sort((a, b) => b.name.length - a.name.length);
            const compButton = (n) => n.window === MAIN && n.role === "push button" && n.name.includes("Top1") && known.some((c) => n.name.includes(c.name));
            const names = (await accessibleNodes()).filter(compButton).map((n) => n.name);
            assert.ok(names.length >= 2, `only ${names.length} viable comps`);
            for (const buttonName of names) {
              await clickNode(MAIN, (n) => compButton(n) && n.name === buttonName, `the comp button ${buttonName}`);
              const comp = known.find((c) => buttonName.includes(c.name));
              await waitFor(`a visible window titled "${COMP}"`, () => findWindow(COMP));
              const name = comp.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
              // Or, where the service's answer is refused, its failure state.
              await waitForText(`${comp.name} or its loading or failure state`, COMP, new RegExp(`${name}|loading stats…|stats unreachable`, "i"));
            }
          });
          await soft("pool window", async () => {
            await clickNode(MAIN, (n) => n.role === "push button" && /^open minion pool/i.test(n.name), "the open-pool button");
            await waitFor(`a visible window titled "${POOL}"`, () => findWindow(POOL));
            // Its tiers, or its loading state while the service keeps it waiting, or its failure.
            poolShown = await waitForText("the pool's tiers", POOL, /^T1$/m).then(
              () => true,
              () => false,
            );
            if (!poolShown) await waitForText("the pool's loading or failure state", POOL, /loading stats…|stats unreachable — retrying/i, { timeoutMs: 1000 });
          });
          await screenshot(`world-${stem}-2-comp-and-pool`);
        }
        let recoveredAt;
        if (poolShown && world.recovers) {
          step = "recovery";
          // Every picture of the game so far came as an error page: none of them was kept.
          await soft("no error page kept as a picture", () => assert.deepEqual(cachedNames(folders.cardArtDir), []));
          await around.control("/__fixture/override", { method: "DELETE" });
          recoveredAt = Date.now();
        }
        if (poolShown) {
          step = "pool cards";
          // Each card hovered asks for its statistics: a handful of them at once.
          await soft("hovered cards' previews", async () => {
            const nodes = await accessibleNodes();
            const frame = nodes.find((n) => n.window === POOL && n.role === "frame");
            const inside = (n) => n.y >= frame.y && n.y + n.h <= frame.y + frame.h;
            const cards = nodes.filter((n) => n.window === POOL && n.role === "push button" && n.h > 60 && inside(n)).slice(0, HOVERED_CARDS);
            assert.ok(cards.length >= 2, `only ${cards.length} cards in view in the pool window`);
            for (const card of cards) {
              await pointTo(card.x + card.w / 2, card.y + card.h / 2);
              await waitFor(`the preview of ${card.name}`, async () =>
                (await accessibleNodes()).some((n) => n.window === POOL && n.role === "image" && n.name === card.name && n.w > card.w),
              );
            }
          });
        }

        if (recoveredAt !== undefined) {
          await soft("a picture fetched again once its source recovered", () =>
            waitFor("a hovered card's picture in the cache, asked for before the recovery too", () =>
              cachedNames(folders.cardArtDir).some((name) => {
                const asked = requests(`/api/v1/card_art/${name.replace(/\.png$/, "")}`);
                return asked.some((r) => r.receivedAt < recoveredAt) && asked.some((r) => r.receivedAt >= recoveredAt);
              }),
            ),
          );
        }

        step = "match end";
        const paintsBeforeTheEnd = paintEvents(program, "main").length;
        await writer.writeUntil(script.stops.end);
        endWrittenAt = Date.now();
        await soft("match end", async () => {
          await waitFor("the match-end panel", async () => {
            const nodes = await accessibleNodes();
            const quit = nodes.some((n) => n.window === MAIN && n.role === "push button" && n.name === "Quit");
            return quit && /placement/i.test(readableText(nodes, MAIN));
          });
        });
        await screenshot(`world-${stem}-3-match-end`);

        step = "after the match end";
        await soft("the match report", async () => {
          const report = await waitFor("the match report", () => requests("/api/v1/matches")[0], { timeoutMs: REPORT_WAIT_MS });
          assert.equal(report.headers.authorization, `Bearer ${around.fixture.token}`);
          assert.deepEqual({ placement: report.json?.placement, hero_card: report.json?.hero_card }, { placement: facts.place, hero_card: facts.picked });
          // Every request of the match end's view went out before the fresh paint it asked for:
          // a second report would be here by now.
          await waitForFreshPaint(program, "main", paintsBeforeTheEnd);
          assert.equal(requests("/api/v1/matches").length, 1, "one game, one report");
        });
        if (mustGiveUp) {
          // Whatever the program has asked for in this world and cannot take, it gives up: it
          // closes the connection (or, for a huge answer, has read it all) rather than holding it
          // open. Pictures are fetched a few at a time per host, so new ones may still be asked
          // for meanwhile; each of those is given up as promptly.
          const askedSoFar = around.fixture.requests.filter(misbehaving);
          await soft("every answer it cannot take given up", () =>
            waitFor(
              "every misbehaving answer closed",
              () => askedSoFar.length > 0 && askedSoFar.every((r) => r.answered),
              { timeoutMs: GIVE_UP_WAIT_MS },
            ),
          );
        }
        await soft("the card-art cache holding only pictures", () => {
          for (const name of cachedNames(folders.cardArtDir)) {
            assert.match(name, /^[A-Za-z0-9_-]+\.png$/, `${name} in the cache`);
            assert.ok(isPicture(fs.readFileSync(path.join(folders.cardArtDir, name))), `${name} is no picture`);
          }
        });
        await soft("the program still running", () => assert.ok(program.running, `the program ended: ${JSON.stringify(program.exited)}`));
      } catch (e) {
        e.message = `${step}: ${e.message}`;
        problems.unshift(e.message);
      } finally {
        memory?.stop();
        const asked = around.fixture.requests.filter(misbehaving);
        const report = requests("/api/v1/matches")[0];
        Object.assign(seen, {
          peakPssMb: memory ? mb(memory.peakKb) : null,
          reportAfterMs: report && endWrittenAt ? report.receivedAt - endWrittenAt : null,
          reports: requests("/api/v1/matches").length,
          misbehavingRequests: asked.length,
          givenUp: asked.filter((r) => r.answered).length,
          sentMb: Math.round(asked.reduce((s, r) => s + (r.sentBytes ?? 0), 0) / 2 ** 20),
        });
        figures.push(seen);
        console.log(`world ${world.name}: ${JSON.stringify(seen)}`);
        if (memory?.overCeiling) problems.push(`stopped past ${MEMORY_CEILING_MB} MB`);
        else if (memory && mb(memory.peakKb) > peakBoundMb()) problems.push(`peak PSS ${mb(memory.peakKb)} MB, over the bound of ${peakBoundMb()} MB`);
        if (seen.reports > 1) problems.push(`${seen.reports} match reports for one game`);
        if (problems.length > 0) {
          const error = new Error(problems.join("\n"));
          await keepFailureEvidence(`world-FAILED-${stem}`, error, program);
          await program?.stop();
          throw error;
        }
        await program?.stop();
      }
    });
  }
});

// The log the program meets: the games a log already holds when the program starts are history,
// not matches to report, and a log written over under the same name is the game being played.
// Each row: what the log holds before the start, then what the game does to it while the program
// runs; exactly one report goes out, for the game played while the program ran.
describe("the log around it", () => {
  const around = new GameSurroundings("world-log");
  const played = gameScript("1");
  // Three other games: finished long before the start.
  const history = ["2", "3", "4"].map((seed) => gameScript(seed));
  const textOf = (script) => script.lines.join("\n") + "\n";
  let facts;
  let program;

  before(async () => {
    await around.open();
    facts = await around.factsOf(played);
    // The old games must differ from the played one where the report shows it.
    for (const old of history) {
      const oldFacts = await around.factsOf(old);
      assert.notDeepEqual([oldFacts.picked, oldFacts.place], [facts.picked, facts.place], "an old game ends as the played one");
    }
  });

  after(async () => {
    await around.close({ program, requestsFile: "world-log-fixture-requests.json" });
  });

  // The folder of an older session than the one place() makes.
  const olderLog = (powerLog) => path.join(path.dirname(path.dirname(powerLog)), "Hearthstone_2024_12_31_12_00_00", "Power.log");
  const writeLog = (file, text) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
  };

  const rows = [
    {
      name: "three finished games in the log at start",
      before: (powerLog) => writeLog(powerLog, history.map(textOf).join("")),
      play: (powerLog) => fs.appendFileSync(powerLog, textOf(played)),
    },
    {
      // The page is loaded while they are read again: it sees every old game's end.
      name: "an older session's three finished games read again after the newest session goes",
      before: (powerLog) => writeLog(olderLog(powerLog), history.map(textOf).join("")),
      loaded: (powerLog) => fs.rmSync(path.dirname(powerLog), { recursive: true }),
      play: (powerLog) => fs.appendFileSync(olderLog(powerLog), textOf(played)),
    },
    {
      name: "the log truncated and rewritten with a longer game within one poll",
      before: (powerLog) => {
        // A rewrite longer than what was read, so that neither the size nor the file tells.
        const shorterOld = history.find((old) => textOf(old).length < textOf(played).length);
        assert.ok(shorterOld, "no old game is shorter than the played one");
        writeLog(powerLog, textOf(shorterOld));
      },
      // One open with truncation and one write: far quicker than a poll.
      play: (powerLog) => fs.writeFileSync(powerLog, textOf(played)),
    },
  ];

  for (const row of rows) {
    const stem = row.name.replace(/\W+/g, "-");
    it(`${row.name}: one report, for the game played`, async () => {
      const requests = () => around.fixture.requests.filter((r) => r.path === "/api/v1/matches");
      const { folders, localAppData, powerLog } = around.place({ sub: stem });
      row.before(powerLog);
      fs.mkdirSync(path.dirname(folders.settingsFile), { recursive: true });
      fs.writeFileSync(folders.settingsFile, JSON.stringify({ overlay_token: around.fixture.token, sync_enabled: true }));
      await around.control("/__fixture/reset", { method: "POST" });
      program = new Program(`world-log-${stem}`, folders.env(localAppData));
      try {
        await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN), { timeoutMs: 30_000 });
        // The old games were read (at once, at the first poll) before the page could show a thing;
        // the page loaded before, during or after them.
        await waitForText("the idle pill or the last old game's end", MAIN, /idle · not in match|placement/i);
        await waitForFreshPaint(program, "main");
        if (row.loaded) {
          const paintsBefore = paintEvents(program, "main").length;
          row.loaded(powerLog);
          await waitForText("the last old game's end", MAIN, /placement/i);
          await waitForFreshPaint(program, "main", paintsBefore);
          assert.deepEqual(requests().map((r) => r.json), [], "old games reported");
        }

        row.play(powerLog);
        const report = await waitFor("the played game's report", () => requests()[0], { timeoutMs: 30_000 });
        assert.deepEqual(
          { placement: report.json?.placement, hero_card: report.json?.hero_card },
          { placement: facts.place, hero_card: facts.picked },
        );
        // The played game's end is on screen, after every request its events caused. A page that
        // came back into an old game's end may show the same view for it: then nothing is painted anew.
        await waitForText("the played game's end", MAIN, new RegExp(`placement[\\s\\S]*#${facts.place}\\b`, "i"));
        await waitForFreshPaint(program, "main");
        assert.equal(requests().length, 1, `reports: ${JSON.stringify(requests().map((r) => r.json))}`);
      } catch (e) {
        await keepFailureEvidence(`world-log-FAILED-${stem}`, e, program);
        throw e;
      } finally {
        await program.stop();
      }
    });
  }
});
