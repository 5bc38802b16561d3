// The whole road, from outside the program: a Battlegrounds game written into Power.log line by
// line reaches the overlay's pages, the service (the local fixture service) and the card-art cache,
// while the user moves the window, connects web sync with a link, opens comps and the minion pool,
// looks at the settings, toggles the overlay with the hotkey, starts a next game and quits. After
// every change of a view, the window shows exactly what a fresh paint of its page shows. Run by
// tests/e2e/run.sh (Xvfb, a D-Bus session, a keyring).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import * as catalog from "../../tools/fixture-service/catalog.mjs";
import { cardPicture } from "../../tools/fixture-service/png.mjs";
import { gameEndingAtThePick, gameScript, LogWriter, powerLogPath } from "../../tools/gen-power-log/game-script.mjs";
import {
  accessibleNodes,
  binary,
  clickNode,
  COMP,
  eventsOf,
  expectFreshPaint,
  findWindow,
  findWindows,
  geometry,
  isViewable,
  keepFailureEvidence,
  MAIN,
  pointTo,
  POOL,
  pressKeys,
  Program,
  readableText,
  run,
  screenshot,
  waitFor,
  waitForConnected,
  waitForFreshPaint,
  waitForHeroBoxes,
  waitForText,
} from "./lib/harness.mjs";
import { GameSurroundings } from "./lib/surroundings.mjs";

const TOOLTIP = "quillmoor";
const MOVED_TO = { x: 180, y: 140 };

// The checks that later ones build on.
const STARTED = "the main window appears and shows the idle pill";
const CONNECTED = "a connect link handed to the running program switches web sync on";
const MOVED = "a window move is stored in settings.json after the quiet time";
const PICK = "hero pick: the offered heroes' statistics fill a strip at the top of the screen";
const LOBBY = "lobby: the lobby panel shows the lobby's viable comps";
const COMP_OPENED = "opening a comp from the lobby opens the comp window beside window main";
const POOL_OPENED = "opening the minion pool opens the pool window beside window main";
const ENDED = "match end: the match-end panel follows the game's end";
const QUIT = "the page's quit button ends the program with exit code 0";

/** What the game's events say the service must hear: the state a page folds them into. */
function gameFacts(events) {
  const f = { offered: [], picked: null, anomaly: null, shopSeen: [], place: null, over: false };
  for (const e of events) {
    if (e.type === "game_start") Object.assign(f, { offered: [], picked: null, anomaly: null, shopSeen: [], over: false });
    if (e.type === "anomaly") f.anomaly = e.dbf_id;
    if (e.type === "heroes_offered") f.offered = e.card_ids;
    if (e.type === "hero_picked") f.picked = e.card_id;
    if (e.type === "shop_changed") for (const id of e.card_ids) if (!f.shopSeen.includes(id)) f.shopSeen.push(id);
    if (e.type === "game_over") Object.assign(f, { place: e.place, over: true });
  }
  return f;
}

/** Where a side window of `width` belongs: right of window main, or left when the screen ends. */
async function besideMain(main, width) {
  const { stdout } = await run("xdotool", ["getdisplaygeometry"]);
  const screenWidth = Number(stdout.trim().split(/\s+/)[0]);
  const right = main.x + main.width + 12;
  return { x: right + width > screenWidth ? Math.max(0, main.x - width - 12) : right, y: main.y };
}

describe("the whole road", () => {
  const around = new GameSurroundings("road");
  const { work } = around;
  const script = gameScript("1");
  const { folders, localAppData, writer } = around.place({ lines: script.lines });
  let program;
  let mainId;
  let token;
  let openedComp;
  // The comp the comp window shows last, which the match report names.
  let activeComp;
  let movedFrame;
  const failed = new Set();

  // Each check names the checks it builds on; when one of those failed it is skipped, not
  // failed again by a timeout.
  function check(name, needs, body) {
    it(name, async (t) => {
      const missing = needs.filter((n) => failed.has(n));
      if (missing.length > 0) {
        failed.add(name);
        t.skip(`needs: ${missing.join(", ")}`);
        return;
      }
      try {
        await body(t);
      } catch (e) {
        failed.add(name);
        await keepFailureEvidence(`FAILED ${name}`.replace(/[^\w -]+/g, "").replace(/\s+/g, "-"), e, program);
        throw e;
      }
    });
  }

  const requests = (p) => around.fixture.requests.filter((r) => r.path === p);
  const eventsUpTo = (count) => eventsOf(script.lines.slice(0, count).join("\n") + "\n", path.join(work, "prefix.log"));

  before(async () => {
    await around.open({ fresh: true });
    token = around.fixture.token;
  });

  after(() => around.close({ program, requestsFile: "fixture-requests.json", settingsOf: folders }));

  check(STARTED, [], async () => {
    program = new Program("quillmoor", folders.env(localAppData));
    mainId = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
    await waitForText("the idle pill", MAIN, /idle · not in match/i);
    // The page listens for game events once it has drawn its first view.
    await waitForFreshPaint(program, "main");
    await expectFreshPaint(program, MAIN, "1-idle", { pulse: true });
    await screenshot("1-idle");
  });

  check(CONNECTED, [STARTED], async () => {
    const second = await run(binary, [`qlm://connect?token=${token}`], { env: folders.env(localAppData), timeout: 20_000 });
    assert.equal(second.code, 0, `the second start ended with ${second.code}: ${second.stderr}`);
    // The session's keyring is unlocked, so the token lives there and not in the file.
    const settings = await waitForConnected(folders.settingsFile, token);
    assert.equal(settings.overlay_token, null);
    assert.ok(program.running, "the running program ended when the link arrived");
  });

  check(MOVED, [STARTED], async () => {
    await run("xdotool", ["windowmove", mainId, String(MOVED_TO.x), String(MOVED_TO.y)]);
    const frame = await waitFor("the moved frame in settings.json", () => {
      const f = folders.readSettings()?.frame;
      return f && f.x === MOVED_TO.x && f.y === MOVED_TO.y ? f : null;
    });
    const g = await geometry(mainId);
    assert.deepEqual({ x: frame.x, y: frame.y, w: frame.w }, { x: g.x, y: g.y, w: g.width });
    movedFrame = frame;
  });

  check(PICK, [STARTED], async () => {
    const facts = gameFacts(await eventsUpTo(script.stops.pick));
    assert.equal(facts.offered.length, 4);
    const query = `cards=${facts.offered.map(encodeURIComponent).join("%2C")}`;
    // The idle pill becomes the shorter loading pill while the service has not answered.
    const answer = around.fixture.hold("/api/v1/hero_picks");
    try {
      await writer.writeUntil(script.stops.pick);
      await waitFor("the hero-picks request for the last offer", () => requests("/api/v1/hero_picks").some((r) => r.rawQuery === query));
      await waitForText("the loading pill", MAIN, /loading stats…/i);
      await expectFreshPaint(program, MAIN, "2-loading-pill", { pulse: true });
    } finally {
      answer();
    }
    await waitForHeroBoxes(facts.offered.length);
    const { stdout } = await run("xdotool", ["getdisplaygeometry"]);
    const [sw, sh] = stdout.trim().split(/\s+/).map(Number);
    // A wide strip near the top of the monitor (its height is bounded below by the window's
    // minimum size).
    const strip = await waitFor("the hero-pick strip", async () => {
      const g = await geometry(mainId);
      return g && Math.abs(g.width - 0.62 * sw) <= 1 ? g : null;
    });
    assert.ok(Math.abs(strip.x - (sw - 0.62 * sw) / 2) <= 1, `strip x ${strip.x}`);
    assert.ok(Math.abs(strip.y - 0.03 * sh) <= 1, `strip y ${strip.y}`);
    await expectFreshPaint(program, MAIN, "2-hero-pick");
    await screenshot("2-hero-pick");
  });

  check("hero pick: the lobby state is pushed with the bearer token", [PICK, CONNECTED], async () => {
    const facts = gameFacts(await eventsUpTo(script.stops.pick));
    const body = JSON.stringify({ cards: [], hero_card: "", anomaly_dbf: facts.anomaly });
    await waitFor(`a lobby-state push of ${body}`, () => requests("/api/v1/lobby/state").at(-1)?.body === body);
    for (const r of requests("/api/v1/lobby/state")) {
      assert.equal(r.method, "POST");
      assert.equal(r.headers.authorization, `Bearer ${token}`);
      assert.equal(r.headers["content-type"], "application/json");
    }
  });

  check(LOBBY, [PICK], async () => {
    await writer.writeUntil(script.stops.lobby);
    await waitForText("the viable comps on the page", MAIN, /viable comps/i);
    await expectFreshPaint(program, MAIN, "3-lobby");
    await screenshot("3-lobby");
  });

  check("lobby: after the hero pick window main is back where the user put it", [LOBBY, MOVED], async () => {
    const g = await waitFor("window main back at its stored place", async () => {
      const g = await geometry(mainId);
      return g && g.x === MOVED_TO.x && g.y === MOVED_TO.y ? g : null;
    });
    // The frame from before the pick, not the strip's.
    assert.equal(g.width, movedFrame.w);
  });

  check("lobby: the pushed lobby state is the game's and carries the token", [LOBBY, CONNECTED], async () => {
    const facts = gameFacts(await eventsUpTo(script.stops.lobby));
    assert.ok(facts.picked && facts.shopSeen.length > 0);
    const body = JSON.stringify({ cards: facts.shopSeen, hero_card: facts.picked, anomaly_dbf: facts.anomaly });
    await waitFor(`a lobby-state push of ${body}`, () => requests("/api/v1/lobby/state").at(-1)?.body === body);
    for (const r of requests("/api/v1/lobby/state")) assert.equal(r.headers.authorization, `Bearer ${token}`);
  });

  check("lobby: a button the pointer rested on and left is drawn as a fresh paint draws it", [LOBBY], async () => {
    for (const name of ["Settings", "Quit"]) {
      const button = (await accessibleNodes()).find((n) => n.window === MAIN && n.role === "push button" && n.name === name);
      assert.ok(button, `no ${name} button in the lobby`);
      // Its tooltip comes once the pointer has rested there a while, the button drawn as hovered.
      await pointTo(button.x + button.w / 2, button.y + button.h / 2);
      await waitFor(`the ${name} button's tooltip`, async () => (await findWindows(TOOLTIP)).length === 1);
      const { stdout } = await run("xdotool", ["getdisplaygeometry"]);
      const [sw, sh] = stdout.trim().split(/\s+/).map(Number);
      await pointTo(sw - 1, sh - 1);
      await waitFor("the tooltip gone", async () => (await findWindows(TOOLTIP)).length === 0);
      await expectFreshPaint(program, MAIN, `3-lobby-left-${name.toLowerCase()}`);
    }
  });

  check(COMP_OPENED, [LOBBY], async () => {
    const known = [...catalog.comps].sort((a, b) => b.name.length - a.name.length);
    const button = await clickNode(MAIN, (n) => n.role === "push button" && n.name.includes("Top1") && known.some((c) => n.name.includes(c.name)), "a viable comp button");
    openedComp = known.find((c) => button.name.includes(c.name));
    activeComp = openedComp;
    const compId = await waitFor(`a visible window titled "${COMP}"`, () => findWindow(COMP));
    await waitForText("the comp's name in the comp window", COMP, openedComp.name);
    const main = await geometry(mainId);
    const comp = await geometry(compId);
    assert.deepEqual({ x: comp.x, y: comp.y }, await besideMain(main, 360));
    assert.deepEqual({ w: comp.width, h: comp.height }, { w: 360, h: 640 });
    assert.ok(requests(`/api/v1/comps/${openedComp.slug}`).length > 0, "the comp was not asked of the service");
    await expectFreshPaint(program, COMP, "4-comp-window");
    await screenshot("4-comp-window");
  });

  check("the comp's card pictures land in the card-art cache", [COMP_OPENED], async () => {
    const cards = catalog.compDetail(openedComp.slug).core_cards;
    const files = cards.map((c) => path.join(folders.cardArtDir, `${c.card_id.replace(/[^A-Za-z0-9_-]/g, "")}.png`));
    await waitFor("every core card's picture in the cache", () => files.every((f) => fs.existsSync(f)));
    cards.forEach((c, i) => {
      // The first source is the service's card-art address, so the file is its picture byte for byte.
      assert.ok(fs.readFileSync(files[i]).equals(cardPicture("proxy", c.card_id)), `${files[i]} is not the service's picture`);
    });
    assert.deepEqual(fs.readdirSync(folders.cardArtDir).filter((f) => f.endsWith(".part")), []);
  });

  check("the comp window follows another comp opened from the lobby", [COMP_OPENED], async () => {
    const others = [...catalog.comps].filter((c) => c.slug !== openedComp.slug).sort((a, b) => b.name.length - a.name.length);
    const button = await clickNode(MAIN, (n) => n.role === "push button" && n.name.includes("Top1") && others.some((c) => n.name.includes(c.name)), "another viable comp button");
    const next = others.find((c) => button.name.includes(c.name));
    activeComp = next;
    await waitForText("the other comp's name in the comp window", COMP, next.name);
    await expectFreshPaint(program, COMP, "4-comp-window-switched");
  });

  check(POOL_OPENED, [LOBBY], async () => {
    await clickNode(MAIN, (n) => n.role === "push button" && /^open minion pool/i.test(n.name), "the open-pool button");
    const poolId = await waitFor(`a visible window titled "${POOL}"`, () => findWindow(POOL));
    const main = await geometry(mainId);
    const pool = await geometry(poolId);
    assert.deepEqual({ x: pool.x, y: pool.y }, await besideMain(main, 340));
    await waitForText("the pool's tiers", POOL, /^T1$/m);
    await expectFreshPaint(program, POOL, "5-pool-window");
    await screenshot("5-pool-window");
  });

  check("the pool window's preview shows while a card is hovered and goes with the pointer", [POOL_OPENED], async () => {
    // The cards are the pool's tall buttons, named for their minions.
    const card = (await accessibleNodes()).find((n) => n.window === POOL && n.role === "push button" && n.h > 60);
    assert.ok(card, "no card picture in the pool window");
    const preview = async () => (await accessibleNodes()).some((n) => n.window === POOL && n.role === "image" && n.name === card.name);
    // The card's name also shows as a tooltip, a window of its own over the pool window, named for
    // the program: the pixels are compared once it has come (or gone).
    const tooltips = async () => (await findWindows(TOOLTIP)).length;
    await pointTo(card.x + card.w / 2, card.y + card.h / 2);
    await waitFor("the hovered card's preview", preview);
    await waitFor("the card's tooltip", async () => (await tooltips()) === 1);
    await expectFreshPaint(program, POOL, "5-pool-hover");
    const { stdout } = await run("xdotool", ["getdisplaygeometry"]);
    const [sw, sh] = stdout.trim().split(/\s+/).map(Number);
    await pointTo(sw - 1, sh - 1);
    await waitFor("the preview gone with the pointer", async () => !(await preview()) && (await tooltips()) === 0);
    await expectFreshPaint(program, POOL, "5-pool-hover-ended");
  });

  check("trinket offer: the trinket layer lies over the lobby", [LOBBY], async () => {
    await writer.writeUntil(script.stops.trinket);
    await waitForText("the trinket layer", MAIN, /trinket pick/i);
    await expectFreshPaint(program, MAIN, "5-trinket-layer");
  });

  check(ENDED, [LOBBY], async () => {
    await writer.writeUntil(script.stops.end);
    await waitFor("the match-end panel", async () => {
      const nodes = await accessibleNodes();
      const quit = nodes.some((n) => n.window === MAIN && n.role === "push button" && n.name === "Quit");
      return quit && /tribes seen this game/i.test(readableText(nodes, MAIN));
    });
    await expectFreshPaint(program, MAIN, "6-match-end");
    await screenshot("6-match-end");
  });

  check("match end: compact, expanded, the settings and back", [ENDED], async () => {
    // Names as the page draws them, some in capitals.
    const button = (name) => (n) => n.role === "push button" && n.name.toLowerCase() === name.toLowerCase();
    await clickNode(MAIN, button("Compact"), "the compact button");
    await waitFor("the compact pill", async () => {
      const nodes = (await accessibleNodes()).filter((n) => n.window === MAIN);
      return !nodes.some(button("Quit")) && /match end/i.test(readableText(nodes, MAIN));
    });
    await expectFreshPaint(program, MAIN, "6-compact", { pulse: true });
    await clickNode(MAIN, (n) => n.role === "push button" && /match end/i.test(n.name), "the compact pill");
    await waitForText("the match end again", MAIN, /tribes seen this game/i);
    await expectFreshPaint(program, MAIN, "6-match-end-again");
    await clickNode(MAIN, button("Settings"), "the settings button");
    await waitForText("the settings", MAIN, /ui scale/i);
    await expectFreshPaint(program, MAIN, "6-settings");
    await clickNode(MAIN, button("Back"), "the settings' back button");
    await waitForText("the match end after the settings", MAIN, /tribes seen this game/i);
    await expectFreshPaint(program, MAIN, "6-settings-back");
  });

  check("match end: the match report reaches the service with the game's result and the token", [ENDED, CONNECTED], async () => {
    const facts = gameFacts(await eventsUpTo(script.stops.end));
    assert.ok(facts.over);
    const report = {
      placement: facts.place,
      game_mode: "solo",
      hero_card: facts.picked,
      comp_slug: activeComp?.slug ?? null,
      anomaly_dbf: facts.anomaly,
      cards: facts.shopSeen,
    };
    const sent = await waitFor("the match report", () => requests("/api/v1/matches")[0]);
    assert.equal(sent.method, "POST");
    assert.equal(sent.headers.authorization, `Bearer ${token}`);
    assert.equal(sent.headers["content-type"], "application/json");
    assert.equal(sent.body, JSON.stringify(report));
    assert.equal(requests("/api/v1/matches").length, 1, "one game, one report");
  });

  check("Ctrl+Shift+B hides and shows the overlay", [STARTED], async () => {
    assert.ok(await isViewable(mainId));
    await pressKeys("ctrl+shift+b");
    await waitFor("window main hidden", async () => !(await isViewable(mainId)));
    await pressKeys("ctrl+shift+b");
    await waitFor("window main shown again", () => isViewable(mainId));
  });

  check("a next game empties the pool window and ends at its hero pick", [ENDED, POOL_OPENED], async () => {
    const next = gameEndingAtThePick("2");
    const nextWriter = new LogWriter(powerLogPath(localAppData), next.lines);
    // Up to its hero offer the game has only begun: window main shows the loading pill, well
    // clear of the pool window (the hero-pick strip would cross it).
    const offered = async (count) =>
      (await eventsOf(next.lines.slice(0, count).join("\n") + "\n", path.join(work, "next.log"))).some((e) => e.type === "heroes_offered");
    let [begun, offer] = [0, next.pick];
    while (begun + 1 < offer) {
      const mid = (begun + offer) >> 1;
      if (await offered(mid)) offer = mid;
      else begun = mid;
    }
    await nextWriter.writeUntil(begun);
    await waitForText("the pool window detecting the new game", POOL, "detecting…");
    await waitForText("the loading pill of the new game", MAIN, /loading stats…/i);
    await expectFreshPaint(program, POOL, "8-pool-new-game");
    await expectFreshPaint(program, MAIN, "8-loading-pill", { pulse: true });
    await nextWriter.writeUntil(next.pick);
    await waitFor("the next game's hero-pick strip", async () => (await geometry(mainId)).width > 600);
    await nextWriter.writeUntil(next.lines.length);
    nextWriter.close();
    await waitFor("the next game's match end", async () => {
      const nodes = await accessibleNodes();
      return nodes.some((n) => n.window === MAIN && n.role === "push button" && n.name === "Quit") && /placement/i.test(readableText(nodes, MAIN));
    });
    await expectFreshPaint(program, MAIN, "8-match-end");
  });

  check(QUIT, [ENDED], async () => {
    await clickNode(MAIN, (n) => n.role === "push button" && n.name === "Quit", "the quit button");
    const exit = await waitFor("the program's exit", () => program.exited);
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
  });

  check("the stored frame is restored at the next start", [MOVED, QUIT], async () => {
    const frame = folders.readSettings()?.frame;
    assert.ok(frame, "no frame in settings.json");
    assert.deepEqual({ x: frame.x, y: frame.y }, MOVED_TO);
    const emptyLogs = path.join(work, "local-2");
    fs.mkdirSync(path.dirname(powerLogPath(emptyLogs)), { recursive: true });
    program = new Program("quillmoor-restart", folders.env(emptyLogs));
    const id = await waitFor(`a visible window titled "${MAIN}"`, () => findWindow(MAIN));
    const g = await geometry(id);
    assert.deepEqual({ x: g.x, y: g.y, width: g.width }, { x: frame.x, y: frame.y, width: frame.w });
    await screenshot("7-restart");
  });
});
