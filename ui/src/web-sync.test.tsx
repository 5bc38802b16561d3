import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { initialGameState, reduceGameEvent, type UiGameState } from "./game-state";
import { serviceBaseUrl, type MatchReport } from "./service-client";
import { installFakeBridge, type FakeBridge } from "./test/fake-bridge";
import { syncStatus, useWebSync } from "./web-sync";

const lobby = [
  { type: "game_start", seed: null },
  { type: "anomaly", dbf_id: 42 },
  { type: "hero_picked", card_id: "H1" },
].reduce<UiGameState>(reduceGameEvent, initialGameState);

const report: MatchReport = { placement: 2, gameMode: "solo", heroCard: "H1", compSlug: null, anomalyDbf: 42, cards: ["A"] };

let bridge: FakeBridge;
let statusFor: Map<string, number>; // path -> status the service answers
let posts: Array<{ path: string; body: unknown; at: number; auth: string }>;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
  bridge.answers.set("get_sync_config", { token: "tok", enabled: true });
  bridge.answers.set("set_sync_enabled", null);
  statusFor = new Map();
  posts = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      const path = url.slice(serviceBaseUrl.length);
      posts.push({ path, body: JSON.parse(String(init.body)), at: Date.now(), auth: (init.headers as Record<string, string>).Authorization });
      return new Response(null, { status: statusFor.get(path) ?? 204 });
    }),
  );
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function start(game: UiGameState = lobby) {
  const hook = renderHook(({ g }) => useWebSync(g), { initialProps: { g: game } });
  await act(async () => {}); // get_sync_config answers
  return hook;
}
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const pushes = () => posts.filter((p) => p.path === "/api/v1/lobby/state");

describe("lobby-state push", () => {
  test("a burst of changes gives one push 500 ms after the last, with the latest values", async () => {
    const t0 = Date.now();
    const { rerender } = await start();
    await advance(200);
    const first = reduceGameEvent(lobby, { type: "shop_changed", card_ids: ["A", "B"] });
    rerender({ g: first });
    await advance(300);
    const second = reduceGameEvent(first, { type: "shop_changed", card_ids: ["C"] });
    rerender({ g: second });
    await advance(499);
    expect(pushes()).toEqual([]);
    await advance(1);
    expect(pushes()).toEqual([
      { path: "/api/v1/lobby/state", body: { cards: ["A", "B", "C"], hero_card: "H1", anomaly_dbf: 42 }, at: t0 + 1000, auth: "Bearer tok" },
    ]);
  });

  test("a shop without an unseen card does not re-arm the push", async () => {
    const t0 = Date.now();
    const seen = reduceGameEvent(lobby, { type: "shop_changed", card_ids: ["A"] });
    const { rerender } = await start(seen);
    await advance(300);
    rerender({ g: reduceGameEvent(seen, { type: "shop_changed", card_ids: ["A"] }) });
    await advance(200);
    expect(pushes().map((p) => p.at)).toEqual([t0 + 500]);
  });

  test("a game start is pushed with empty cards and hero, and the anomaly when known", async () => {
    const picking = [{ type: "game_start", seed: null }, { type: "anomaly", dbf_id: 7 }].reduce<UiGameState>(reduceGameEvent, initialGameState);
    await start(picking);
    await advance(500);
    expect(pushes().map((p) => p.body)).toEqual([{ cards: [], hero_card: "", anomaly_dbf: 7 }]);
  });

  test.each<[string, UiGameState]>([
    ["idle, before any game", initialGameState],
    ["the match end", reduceGameEvent(lobby, { type: "game_over", place: 1 })],
  ])("nothing is pushed in %s", async (_name, game) => {
    await start(game);
    await advance(2000);
    expect(pushes()).toEqual([]);
  });

  test("game over within 500 ms cancels the pending push; the match report still goes out", async () => {
    const { result, rerender } = await start();
    await advance(100);
    const changed = reduceGameEvent(lobby, { type: "shop_changed", card_ids: ["A"] });
    rerender({ g: changed });
    await advance(300);
    rerender({ g: reduceGameEvent(changed, { type: "game_over", place: 4 }) });
    act(() => result.current.reportMatch(report, { live: true, seq: null }));
    await advance(2000);
    expect(posts.map((p) => p.path)).toEqual(["/api/v1/matches"]);
    expect(posts[0].body).toEqual({ placement: 2, game_mode: "solo", hero_card: "H1", comp_slug: null, anomaly_dbf: 42, cards: ["A"] });
  });

  test("switching sync on pushes 500 ms later; switching it off cancels the pending push", async () => {
    bridge.answers.set("get_sync_config", { token: "tok", enabled: false });
    const t0 = Date.now();
    const { result } = await start();
    await advance(1000);
    expect(pushes()).toEqual([]);
    act(() => result.current.setEnabled(true));
    expect(result.current.enabled).toBe(true);
    await advance(400);
    act(() => result.current.setEnabled(false));
    await advance(1000);
    expect(pushes()).toEqual([]);
    act(() => result.current.setEnabled(true));
    await advance(500);
    expect(pushes().map((p) => p.at)).toEqual([t0 + 2900]);
    expect(bridge.calls.filter((c) => c.cmd === "set_sync_enabled").map((c) => c.args)).toEqual([
      { enabled: true },
      { enabled: false },
      { enabled: true },
    ]);
  });

  test("a refused set_sync_enabled is not rolled back", async () => {
    bridge.answers.set("set_sync_enabled", () => Promise.reject("store failed"));
    const { result } = await start();
    act(() => result.current.setEnabled(false));
    await act(async () => {});
    expect(result.current.enabled).toBe(false);
  });

  test("a newer push ends the one the service never answered; the report goes out beside them", async () => {
    // Lobby-state pushes are never answered: each waits until it is given up.
    const stalled: AbortSignal[] = [];
    vi.mocked(fetch).mockImplementation(async (url, init) => {
      const path = String(url).slice(serviceBaseUrl.length);
      posts.push({ path, body: JSON.parse(String(init!.body)), at: Date.now(), auth: "" });
      if (path !== "/api/v1/lobby/state") return new Response(null, { status: 204 });
      const signal = init!.signal!;
      stalled.push(signal);
      return new Promise<Response>((_resolve, reject) => signal.addEventListener("abort", () => reject(signal.reason), { once: true }));
    });
    const { result, rerender } = await start();
    await advance(500);
    let game = lobby;
    for (const card of ["A", "B"]) {
      game = reduceGameEvent(game, { type: "shop_changed", card_ids: [card] });
      rerender({ g: game });
      await advance(500);
    }
    expect(stalled.map((s) => s.aborted)).toEqual([true, true, false]);
    // A superseded push says nothing of the service.
    expect(result.current).toMatchObject({ needsReconnect: false });
    act(() => result.current.reportMatch(report, { live: true, seq: null }));
    await advance(0);
    expect(posts.filter((p) => p.path === "/api/v1/matches")).toHaveLength(1);
    expect(stalled.at(-1)!.aborted).toBe(false);
  });

  test("a push sent before unmount still goes out; a pending one is dropped", async () => {
    const first = await start();
    await advance(500);
    first.unmount();
    const second = await start();
    await advance(200);
    second.unmount();
    await advance(1000);
    expect(pushes()).toHaveLength(1);
  });
});

describe("status after pushes and reports", () => {
  test("a refused push asks to reconnect, and a later successful push shows syncing", async () => {
    statusFor.set("/api/v1/lobby/state", 401);
    const { result, rerender } = await start();
    expect(syncStatus(result.current).label).toBe("Connected");
    await advance(500);
    expect(result.current).toMatchObject({ needsReconnect: true, lastSyncOk: false });
    expect(syncStatus(result.current).label).toBe("Reconnect needed");
    statusFor.set("/api/v1/lobby/state", 204);
    rerender({ g: reduceGameEvent(lobby, { type: "shop_changed", card_ids: ["Z"] }) });
    await advance(500);
    expect(result.current).toMatchObject({ needsReconnect: false, lastSyncOk: true });
    expect(syncStatus(result.current)).toEqual({ label: "Syncing…", color: "var(--color-rank-good)" });
  });

  test("a failed push other than 401 clears lastSyncOk but does not ask to reconnect", async () => {
    const { result, rerender } = await start();
    await advance(500);
    expect(result.current.lastSyncOk).toBe(true);
    statusFor.set("/api/v1/lobby/state", 500);
    rerender({ g: reduceGameEvent(lobby, { type: "shop_changed", card_ids: ["Z"] }) });
    await advance(500);
    expect(result.current).toMatchObject({ needsReconnect: false, lastSyncOk: false });
  });

  test("a refused report asks to reconnect and leaves lastSyncOk as it was", async () => {
    const { result } = await start();
    await advance(500);
    statusFor.set("/api/v1/matches", 401);
    act(() => result.current.reportMatch(report, { live: true, seq: null }));
    await advance(0);
    expect(result.current).toMatchObject({ needsReconnect: true, lastSyncOk: true });
  });

  test("a token with sync off: connected, nothing pushed, matches not reported", async () => {
    bridge.answers.set("get_sync_config", { token: "tok", enabled: false });
    const { result } = await start();
    act(() => result.current.reportMatch(report, { live: true, seq: null }));
    await advance(2000);
    expect(posts).toEqual([]);
    expect(syncStatus(result.current).label).toBe("Connected");
  });

  test("qlm://connected reads the configuration again and a stored token clears the reconnect flag", async () => {
    bridge.answers.set("get_sync_config", { token: null, enabled: false });
    const { result } = await start(initialGameState);
    expect(result.current.connected).toBe(false);
    statusFor.set("/api/v1/matches", 401);
    bridge.answers.set("get_sync_config", { token: "old", enabled: true });
    await act(async () => void bridge.emit("qlm://connected", null));
    act(() => result.current.reportMatch(report, { live: true, seq: null }));
    await advance(0);
    expect(result.current.needsReconnect).toBe(true);
    bridge.answers.set("get_sync_config", { token: "new", enabled: true });
    await act(async () => void bridge.emit("qlm://connected", null));
    expect(result.current).toMatchObject({ connected: true, enabled: true, needsReconnect: false });
  });

  test("answers of get_sync_config that arrive out of order: the latest request's answer wins", async () => {
    // The answer to each request is held until the test releases it.
    const pending: Array<(config: unknown) => void> = [];
    bridge.answers.set("get_sync_config", () => new Promise((resolve) => pending.push(resolve)));
    const { result } = await start(initialGameState);
    await act(async () => void bridge.emit("qlm://connected", null));
    expect(pending).toHaveLength(2);
    await act(async () => pending[1]({ token: "new", enabled: true }));
    await act(async () => pending[0]({ token: null, enabled: false }));
    expect(result.current).toMatchObject({ connected: true, enabled: true });
  });

  test("outside the shell: no token, sync off, nothing sent", async () => {
    delete window.__QLM_SHELL__;
    const { result } = await start();
    act(() => result.current.reportMatch(report, { live: true, seq: null }));
    await advance(2000);
    expect(posts).toEqual([]);
    expect(result.current).toMatchObject({ enabled: false, connected: false });
    expect(syncStatus(result.current).label).toBe("Not connected");
  });

  test("the connected listener is removed at unmount", async () => {
    const { unmount } = await start();
    expect(bridge.handlerCount("qlm://connected")).toBe(1);
    unmount();
    expect(bridge.handlerCount("qlm://connected")).toBe(0);
  });
});

describe("syncStatus", () => {
  const base = { needsReconnect: false, connected: false, enabled: false, lastSyncOk: false };
  test.each<[string, Partial<typeof base>, string, string]>([
    ["reconnect wins over everything", { needsReconnect: true, connected: true, enabled: true, lastSyncOk: true }, "Reconnect needed", "var(--color-rank-bad)"],
    ["connected, on and last push ok", { connected: true, enabled: true, lastSyncOk: true }, "Syncing…", "var(--color-rank-good)"],
    ["connected but off", { connected: true, lastSyncOk: true }, "Connected", "var(--color-text-main)"],
    ["connected, on, no push yet", { connected: true, enabled: true }, "Connected", "var(--color-text-main)"],
    ["no token", { enabled: true, lastSyncOk: true }, "Not connected", "var(--color-text-dim)"],
  ])("%s", (_name, flags, label, color) => {
    expect(syncStatus({ ...base, ...flags })).toEqual({ label, color });
  });
});

test("a game is claimed for its report once, also when the session's storage refuses to keep it", async () => {
  vi.resetModules();
  const fresh = await import("./web-sync");
  const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
    throw new DOMException("full", "QuotaExceededError");
  });
  try {
    const played = { placement: 2, gameMode: "solo" as const, heroCard: "H", compSlug: null, anomalyDbf: null, cards: ["A"] };
    expect(fresh.claimMatchReport(played, { live: true, seq: 7 })).toBe(true);
    expect(fresh.claimMatchReport(played, { live: true, seq: 7 })).toBe(false);
    expect(fresh.claimMatchReport(played, { live: true, seq: 8 })).toBe(true);
  } finally {
    setItem.mockRestore();
  }
});
