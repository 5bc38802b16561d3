// The fixture service itself: the data the UI, end-to-end tests and demo rely on, its pictures,
// its token check and its test controls.
import { spawn } from "node:child_process";
import { constants, inflateSync } from "node:zlib";
import { resolve } from "node:path";
import { createInterface } from "node:readline";
import { beforeEach, describe, expect, inject, test } from "vitest";
import { hugeBytes } from "../../tools/fixture-service/malformed.mjs";
import { cardPicture } from "../../tools/fixture-service/png.mjs";
import { ANOMALY_DBIDS, HEROES, MINIONS, TRINKETS } from "../../tools/gen-power-log/cards.mjs";
import { fixtureHold, fixtureOverride, fixtureRelease, fixtureRequests, fixtureReset } from "./browser";

const base = () => inject("fixtureUrl");
const get = (path: string) => fetch(`${base()}${path}`);
const getJson = async <T = Record<string, unknown>>(path: string) => (await (await get(path)).json()) as T;

beforeEach(async () => {
  await fixtureReset();
});

interface Card {
  card_id: string;
  dbf_id: number;
  name: string;
  tribes: string[];
  tech_level: number;
}

describe("catalogue", () => {
  test("a pool of about a hundred cards over tiers 1 to 7, with every-tribe and tribe-less cards", async () => {
    const { pool } = await getJson<{ pool: Card[] }>("/__fixture/catalog");
    expect(pool.length).toBeGreaterThanOrEqual(90);
    expect(new Set(pool.map((c) => c.tech_level))).toEqual(new Set([1, 2, 3, 4, 5, 6, 7]));
    expect(pool.some((c) => c.tribes.includes("all"))).toBe(true);
    expect(pool.some((c) => c.tribes.length === 0)).toBe(true);
    expect(pool.some((c) => c.tribes.length === 2)).toBe(true);
    expect(new Set(pool.map((c) => c.card_id)).size).toBe(pool.length);
    expect(new Set(pool.map((c) => c.dbf_id)).size).toBe(pool.length);
    expect(new Set(pool.map((c) => c.name)).size).toBe(pool.length);
  });

  test("the lobby takes its tribes from the cards seen and offers only comps those tribes allow", async () => {
    const { pool } = await getJson<{ pool: Card[] }>("/__fixture/catalog");
    const pirate = pool.find((c) => c.tribes.length === 1 && c.tribes[0] === "pirate")!;
    const lobby = await getJson<{ tribes: string[]; pool: Record<string, Card[]>; comps: { viable: Array<{ required_tribes: string[]; avg_placement: number; hero?: unknown }> } }>(
      `/api/v1/lobby?cards=${pirate.card_id}`,
    );
    expect(lobby.tribes).toHaveLength(5);
    expect(lobby.tribes[0]).toBe("pirate");
    for (const comp of lobby.comps.viable) {
      expect(comp.required_tribes.every((t) => lobby.tribes.includes(t))).toBe(true);
      expect(comp.hero).toBeUndefined();
    }
    const averages = lobby.comps.viable.map((c) => c.avg_placement);
    expect(averages).toEqual([...averages].sort((a, b) => a - b));
    for (const cards of Object.values(lobby.pool)) {
      for (const c of cards) {
        expect(c.tribes.length === 0 || c.tribes.some((t) => t === "all" || lobby.tribes.includes(t))).toBe(true);
      }
    }
    expect(lobby).not.toHaveProperty("anomaly");
    expect(lobby).not.toHaveProperty("hero");
  });

  test("picks and statistics answer any id, keeping the asked order", async () => {
    const heroes = await getJson<{ heroes: Array<{ card_id: string; name: string; best_comps: unknown[] }> }>("/api/v1/hero_picks?cards=BG_HERO_103%2CTB_Unknown_9");
    expect(heroes.heroes.map((h) => [h.card_id, h.name])).toEqual([
      ["BG_HERO_103", "The Gilded Broker"],
      ["TB_Unknown_9", "TB Unknown 9"],
    ]);
    const trinkets = await getJson<{ trinkets: unknown[] }>("/api/v1/trinket_picks?");
    expect(trinkets.trinkets).toEqual([]);
    expect(await getJson("/api/v1/cards/424242/stats")).toEqual({ stats: null });
  });
});

// The demo and the end-to-end tests write generated games: whatever their logs hold must come
// back with a name that the fonts of a plain Linux desktop draw, never as a raw id.
describe("the generated games' cards", () => {
  const drawable = /^[\p{Script=Latin}\p{Nd}\p{P}\p{Zs}]+$/u;
  const ids = (rows: unknown[][]) => rows.map(([id]) => String(id));

  test.each([
    ["heroes", ids(HEROES)],
    ["trinkets", ids([...TRINKETS.lesser, ...TRINKETS.greater])],
  ])("every one of their %s has a name", async (kind, cardIds) => {
    const path = `/api/v1/${kind === "heroes" ? "hero" : "trinket"}_picks?cards=${cardIds.map(encodeURIComponent).join("%2C")}`;
    const answers = (await getJson<Record<string, Array<{ card_id: string; name: string }>>>(path))[kind];
    expect(answers.map((a) => a.card_id)).toEqual(cardIds);
    for (const a of answers) {
      expect(a.name, a.card_id).not.toBe(a.card_id.replace(/_/g, " "));
      expect(a.name, a.card_id).toMatch(drawable);
    }
  });

  test("every anomaly of theirs has a name and a text", async () => {
    for (const dbf of ANOMALY_DBIDS) {
      const lobby = await getJson<{ anomaly: { name: string; text: string | null } }>(`/api/v1/lobby?anomaly_dbf=${dbf}`);
      expect(lobby.anomaly.name, String(dbf)).not.toBe(`Anomaly ${dbf}`);
      expect(lobby.anomaly.name, String(dbf)).toMatch(drawable);
      expect(lobby.anomaly.text, String(dbf)).toBeTruthy();
    }
  });

  test("every minion of theirs is in the pool, at its tier, with its tribe", async () => {
    const { pool } = await getJson<{ pool: Card[] }>("/__fixture/catalog");
    const byId = new Map(pool.map((c) => [c.card_id, c]));
    for (const [cardId, , tier, race] of MINIONS as Array<[string, string, number, string]>) {
      const card = byId.get(cardId);
      expect(card, cardId).toBeDefined();
      expect(card!.name, cardId).toMatch(drawable);
      expect([card!.tech_level, card!.tribes], cardId).toEqual([tier, race === "NONE" ? [] : [race === "MECHANICAL" ? "mech" : race.toLowerCase()]]);
    }
  });
});

describe("pictures", () => {
  test.each([
    "/api/v1/card_art/BG24_100",
    "/card-data/api/v1/cards/101000/image",
    "/public-art/v1/render/latest/enUS/256x/BG24_100.png",
    "/public-art/v1/orig/BG24_100.png",
  ])("%s is a real PNG of at least 2000 bytes", async (path) => {
    const res = await get(path);
    expect(res.status).toBe(200);
    expect(res.headers.get("content-type")).toBe("image/png");
    const bytes = Buffer.from(await res.arrayBuffer());
    expect(bytes.length).toBeGreaterThanOrEqual(2000);
    expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect(bytes.subarray(12, 16).toString("ascii")).toBe("IHDR");
    expect([bytes.readUInt32BE(16), bytes.readUInt32BE(20)]).toEqual([192, 256]);
  });
});

describe("controls", () => {
  test("the bearer token is checked on both writing calls", async () => {
    const post = (path: string, auth?: string) =>
      fetch(`${base()}${path}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", ...(auth ? { Authorization: auth } : {}) },
        body: "{}",
      }).then((r) => r.status);
    for (const path of ["/api/v1/lobby/state", "/api/v1/matches"]) {
      expect([await post(path), await post(path, "Bearer nope"), await post(path, `Bearer ${inject("fixtureToken")}`)]).toEqual([401, 401, 204]);
    }
  });

  test("an override answers with its status a given number of times, after its delay", async () => {
    await fixtureOverride({ path: "/api/v1/comps/", prefix: true, status: 502, times: 1, delayMs: 50 });
    expect((await get("/api/v1/comps/beast-deathrattle")).status).toBe(502);
    expect((await get("/api/v1/comps/beast-deathrattle")).status).toBe(200);
    await fixtureOverride({ path: "/api/v1/lobby", status: 200, body: { tribes: ["naga"], pool: {}, comps: { viable: [] } } });
    expect(await getJson("/api/v1/lobby?cards=X")).toEqual({ tribes: ["naga"], pool: {}, comps: { viable: [] } });
  });

  test.each([
    ["a release", (path: string) => fixtureRelease(path)],
    ["a reset", () => fixtureReset()],
  ])("a held path answers only after %s, and other paths meanwhile", async (_name, letGo) => {
    const path = "/api/v1/cards/101035/stats";
    await fixtureHold(path);
    let answered = false;
    const late = get(path).then((r) => {
      answered = true;
      return r.status;
    });
    await expect.poll(async () => (await fixtureRequests(path)).length).toBe(1);
    expect((await get("/api/v1/cards/101036/stats")).status).toBe(200);
    expect(answered).toBe(false);
    await letGo(path);
    expect(await late).toBe(200);
    expect((await get(path)).status).toBe(200); // no longer held
  });

  test("a malformed override breaks the statistics at its path in its mode; an unknown mode is refused", async () => {
    await fixtureOverride({ path: "/api/v1/hero_picks", malformed: "wrong-types" });
    expect(await getJson("/api/v1/hero_picks?cards=BG_HERO_101")).toEqual({ heroes: "x" });
    await fixtureOverride({ path: "/api/v1/cards/", prefix: true, malformed: "deep-nesting", times: 1 });
    let depth = 0;
    for (let v = (await getJson("/api/v1/cards/101035/stats")).stats; Array.isArray(v); v = v[0]) depth++;
    expect(depth).toBe(100);
    expect(await getJson("/api/v1/cards/101035/stats")).toHaveProperty("stats.avg_placement");
    const refused = await fetch(`${base()}/__fixture/override`, { method: "POST", body: JSON.stringify({ path: "/api/v1/lobby", malformed: "nope" }) });
    expect(refused.status).toBe(400);
  });

  test("requests are recorded in order with their raw query, and reset forgets them", async () => {
    await get("/api/v1/hero_picks?cards=A%2CB");
    await get("/api/v1/cards/1/stats?");
    const seen = await fixtureRequests();
    expect(seen.map((r) => [r.method, r.path, r.rawQuery])).toEqual([
      ["GET", "/api/v1/hero_picks", "cards=A%2CB"],
      ["GET", "/api/v1/cards/1/stats", ""],
    ]);
    await fixtureReset();
    expect(await fixtureRequests()).toEqual([]);
  });

  test("the command line starts it with one command and prints its address first", async () => {
    const script = resolve(import.meta.dirname, "../../tools/fixture-service/server.mjs");
    const child = spawn(process.execPath, [script, "--port", "0", "--token", "cli-token"], { stdio: ["ignore", "pipe", "inherit"] });
    try {
      const first = await new Promise<string>((done, fail) => {
        createInterface({ input: child.stdout! }).once("line", done);
        child.once("exit", (code) => fail(new Error(`exited with ${code}`)));
      });
      const url = first.match(/^fixture service listening on (http:\/\/127\.0\.0\.1:\d+)$/)?.[1];
      expect(url).toBeDefined();
      const res = await fetch(`${url}/api/v1/matches`, { method: "POST", headers: { Authorization: "Bearer cli-token" }, body: "{}" });
      expect(res.status).toBe(204);
    } finally {
      child.kill("SIGTERM");
    }
  });
});

// The modes of size and pace: any path, any method, whole families of paths at once.
describe("endless, dripping and huge answers", () => {
  const token = () => ({ Authorization: `Bearer ${inject("fixtureToken")}` });

  // Reads `count` bytes (or all of them) and gives the connection up if more were coming.
  async function readBytes(res: Response, count = Infinity) {
    const reader = res.body!.getReader();
    const parts: Buffer[] = [];
    let size = 0;
    let ended = false;
    while (size < count) {
      const { done, value } = await reader.read();
      if (done) {
        ended = true;
        break;
      }
      size += value.byteLength;
      // A huge body is only counted.
      if (count !== Infinity) parts.push(Buffer.from(value));
    }
    if (!ended) await reader.cancel();
    return { bytes: Buffer.concat(parts), size, ended };
  }

  // The picture keeps the real one's header, then its image data goes on as valid deflate.
  function expectPictureStart(bytes: Buffer) {
    expect(bytes.subarray(0, 33)).toEqual(cardPicture("proxy", "BG24_100").subarray(0, 33));
    expect(bytes.subarray(37, 41).toString("latin1")).toBe("IDAT");
    const pixels = inflateSync(bytes.subarray(41), { finishFlush: constants.Z_SYNC_FLUSH });
    expect(pixels.length).toBeGreaterThan(256 * (1 + 192 * 3));
    expect(pixels.every((b) => b === 0)).toBe(true);
  }

  const endlessOrDripping = [
    {
      name: "endless statistics",
      override: { path: "/api/v1/hero_picks", malformed: "endless" },
      request: ["GET", "/api/v1/hero_picks?cards=BG_HERO_101"],
      read: 1 << 20,
      start: '{"heroes":[{"card_id":"BG_ENDLESS"',
    },
    {
      name: "an endless answer to the lobby state",
      override: { path: "/api/v1/lobby/state", method: "POST", malformed: "endless" },
      request: ["POST", "/api/v1/lobby/state"],
      read: 1 << 20,
      start: '{"list":[{"card_id"',
    },
    {
      name: "endless pictures of the service, the whole family",
      override: { path: "/api/v1/card_art/", prefix: true, malformed: "endless" },
      request: ["GET", "/api/v1/card_art/BG24_100"],
      read: 1 << 20,
      picture: true,
    },
    {
      name: "dripping statistics",
      override: { path: "/api/v1/cards/", prefix: true, malformed: "dripping" },
      request: ["GET", "/api/v1/cards/101035/stats"],
      read: 3,
      start: '{"s',
    },
    {
      name: "a dripping answer to the match report",
      override: { path: "/api/v1/matches", method: "POST", malformed: "dripping" },
      request: ["POST", "/api/v1/matches"],
      read: 2,
      start: '{"',
    },
    {
      name: "dripping card-data pictures",
      override: { path: "/card-data/", prefix: true, malformed: "dripping" },
      request: ["GET", "/card-data/api/v1/cards/101000/image"],
      read: 3,
      start: "\x89PN",
      picture: true,
    },
  ];

  test.each(endlessOrDripping)("$name: the body goes on until the client closes the connection", async ({ override, request, read, start, picture }) => {
    await fixtureOverride(override);
    const [method, path] = request;
    const res = await fetch(`${base()}${path}`, { method, headers: token(), body: method === "POST" ? "{}" : undefined });
    expect(res.status).toBe(200);
    expect(res.headers.get("content-length")).toBeNull();
    expect(res.headers.get("content-type")).toMatch(picture ? /^image\/png$/ : /^application\/json/);
    const { bytes, size, ended } = await readBytes(res, read);
    expect(ended).toBe(false);
    if (start) expect(bytes.subarray(0, start.length).toString("latin1")).toBe(start);
    else expectPictureStart(bytes);
    await expect.poll(async () => (await fixtureRequests(path.split("?")[0])).map((r) => [r.method, r.answered, r.abandoned])).toEqual([[method, true, true]]);
    const [{ sentBytes }] = await fixtureRequests(path.split("?")[0]);
    expect(sentBytes).toBeGreaterThanOrEqual(size);
  });

  test.each([
    ["a rendered picture", "/public-art/v1/render/latest/enUS/256x/BG24_100.png", "GET"],
    ["an original picture", "/public-art/v1/orig/BG24_100.png", "GET"],
    ["a match report's answer", "/api/v1/matches", "POST"],
  ])("huge, %s: the announced 200 MB, all of them", async (_name, path, method) => {
    await fixtureOverride({ path: "/public-art/", prefix: true, malformed: "huge" });
    await fixtureOverride({ path: "/api/v1/matches", method: "POST", malformed: "huge" });
    const res = await fetch(`${base()}${path}`, { method, headers: token(), body: method === "POST" ? "{}" : undefined });
    expect(res.headers.get("content-length")).toBe(String(hugeBytes));
    const { size, ended } = await readBytes(res);
    expect([size, ended]).toEqual([hugeBytes, true]);
    await expect.poll(async () => (await fixtureRequests(path)).map((r) => [r.answered, r.abandoned, r.sentBytes])).toEqual([[true, undefined, hugeBytes]]);
  });

  test("an override keeps to its method and its family of paths", async () => {
    await fixtureOverride({ path: "/public-art/", prefix: true, malformed: "huge" });
    await fixtureOverride({ path: "/api/v1/matches", method: "POST", malformed: "endless" });
    const res = await get("/card-data/api/v1/cards/101000/image");
    expect([res.headers.get("content-type"), (await res.arrayBuffer()).byteLength < 1 << 20]).toEqual(["image/png", true]);
    expect((await get("/api/v1/matches")).status).toBe(404);
    const huge = await get("/public-art/v1/orig/BG24_100.png");
    const { bytes } = await readBytes(huge, 1 << 20);
    expectPictureStart(bytes);
  });
});
