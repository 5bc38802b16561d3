// The two writing calls against a service whose reply bodies misbehave, in both engines (the
// program's own, WebKitGTK, buffers whatever a connection brings): each call settles on the
// reply's status, and the connection is closed rather than left to bring in the rest.
import { afterAll, beforeAll, beforeEach, describe, expect, inject, test } from "vitest";
import { useEngine } from "./engines";
import { fixtureOverride, fixtureRequests, fixtureReset } from "./browser";
import type { WindowFrame } from "./window-frame";
import type { RecordedRequest } from "../../tools/fixture-service/server.mjs";

const engine = useEngine();
let frame: WindowFrame;

beforeAll(async () => {
  frame = await engine().open("/harness/page-tests/harness/index.html", "", { width: 320, height: 240 });
  await frame.evaluate(
    () =>
      new Promise<void>((ready) => {
        const check = () => ("__qlm" in window ? ready() : setTimeout(check, 20));
        check();
      }),
  );
});
afterAll(async () => frame?.close());
beforeEach(async () => {
  await fixtureReset();
});

/** Calls a writing call of the service client in the page; gives its outcome. */
function post(fn: string, token: string, body: unknown) {
  return frame.evaluate(
    async ([name, token, body]) => {
      const client = (window as unknown as { __qlm: Record<string, (...a: unknown[]) => Promise<unknown>> }).__qlm;
      try {
        await client[name](token, body);
        return { ok: true };
      } catch (e) {
        return { ok: false, name: (e as Error).name, message: (e as Error).message };
      }
    },
    [fn, token, body] as const,
  );
}

describe("a writing call settles on the status and lets the reply's connection go", () => {
  const endpoints = {
    "lobby state": { fn: "postLobbyState", path: "/api/v1/lobby/state", body: { cards: ["BG24_100"], hero_card: "BG_HERO_101", anomaly_dbf: null } },
    match: {
      fn: "postMatch",
      path: "/api/v1/matches",
      body: { placement: 3, gameMode: "solo", heroCard: "BG_HERO_101", compSlug: null, anomalyDbf: null, cards: ["BG24_100"] },
    },
  } as const;
  // Modes of tools/fixture-service/malformed.mjs (status 200 and a body that goes on, one byte a
  // second, or 200 MB announced); null is the service's own reply, a 204.
  const replies = { endless: "endless", dripping: "dripping", huge: "huge", normal: null } as const;
  const rows = Object.entries(endpoints).flatMap(([name, endpoint]) =>
    Object.entries(replies).map(([reply, mode]) => [name, reply, endpoint, mode] as const),
  );

  test.each(rows)("%s, %s reply", async (_name, _reply, { fn, path, body }, mode) => {
    if (mode) await fixtureOverride({ path, method: "POST", malformed: mode });
    expect(await post(fn, inject("fixtureToken"), body)).toEqual({ ok: true });
    // The service saw the request once, and its connection ends: a body that goes on is given
    // up by the page, the normal one goes out in full.
    await expect
      .poll(() => fixtureRequests(path), { timeout: 20_000, interval: 50 })
      .toSatisfy((all: RecordedRequest[]) => all.length > 0 && all.every((r) => r.answered));
    const [seen, ...more] = await fixtureRequests(path);
    expect(more).toEqual([]);
    expect(seen.method).toBe("POST");
    // WebKitGTK's network process reads what comes as fast as it comes, so over loopback all of
    // the huge body may be in before the page's cancel reaches it (from 128 KiB to all 200 MB).
    if (!(mode === "huge" && engine().name === "webkitgtk")) expect(seen.abandoned ?? false).toBe(mode !== null);
  });
});
