import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { CardInfo, CompDetail } from "./service-client";
import { installFakeBridge, type FakeBridge } from "./test/fake-bridge";
import { uiTexts } from "./texts";

vi.mock("./service-client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./service-client")>()),
  fetchComp: vi.fn(),
}));

import { retryPauseMs } from "./abandonable";
import { CompWindow, sortByTier } from "./comp-window";
import { fetchComp } from "./service-client";

const fetchCompMock = vi.mocked(fetchComp);

/** A request the test settles by hand. */
interface Pending {
  slug: string;
  signal: AbortSignal | undefined;
  resolve: (comp: CompDetail) => void;
  reject: (e: unknown) => void;
}
let pending: Pending[];
let bridge: FakeBridge;

const comp = (name: string): CompDetail => ({ name, power_level: "A", core_cards: [], tips: [] });
const title = () => screen.getByRole("heading").textContent;
const settle = () => act(async () => {});
const slugsAsked = () => fetchCompMock.mock.calls.map(([slug]) => slug);

beforeEach(() => {
  pending = [];
  fetchCompMock.mockReset();
  // An abandoned request fails with the abort, as the engine's fetch does.
  fetchCompMock.mockImplementation(
    (slug: string, signal?: AbortSignal) =>
      new Promise<CompDetail>((resolve, reject) => {
        pending.push({ slug, signal, resolve, reject });
        signal?.addEventListener("abort", () => reject(signal.reason), { once: true });
      }),
  );
  bridge = installFakeBridge("comp");
});

afterEach(() => {
  vi.useRealTimers();
});

async function mount(initialSlug: string | null) {
  const view = render(<CompWindow initialSlug={initialSlug} />);
  await settle(); // the listener is registered
  return view;
}

const announce = (payload: unknown) => act(async () => void bridge.emit("qlm://active-comp", payload));

describe("following the active comp", () => {
  test("without a slug nothing is fetched until one is announced", async () => {
    await mount(null);
    expect(title()).toBe(uiTexts.loading);
    expect(slugsAsked()).toEqual([]);
    await announce("beast-deathrattle");
    expect(slugsAsked()).toEqual(["beast-deathrattle"]);
  });

  test("null, empty and repeated announcements change nothing; a new slug is fetched", async () => {
    await mount("a");
    await act(async () => pending[0].resolve(comp("Comp A")));
    for (const payload of [null, "", "a", 7]) await announce(payload);
    expect(slugsAsked()).toEqual(["a"]);
    expect(title()).toBe("Comp A");
    await announce("b");
    expect(slugsAsked()).toEqual(["a", "b"]);
    expect(title()).toBe(uiTexts.loading); // A is cleared at once
  });

  test("returning to an earlier slug fetches it again", async () => {
    await mount("a");
    await act(async () => pending[0].resolve(comp("Comp A")));
    await announce("b");
    await announce("a");
    expect(slugsAsked()).toEqual(["a", "b", "a"]);
    expect(title()).toBe(uiTexts.loading);
  });

  test.each([
    ["the last answer arrives last", [0, 1]],
    ["the last answer arrives first", [1, 0]],
  ])("two quick changes show only the last slug: %s", async (_name, order) => {
    await mount(null);
    await announce("a");
    await announce("b");
    const names = ["Comp A", "Comp B"];
    const seen: Array<string | null> = [];
    for (const i of order) {
      await act(async () => pending[i].resolve(comp(names[i])));
      seen.push(title());
    }
    expect(seen).not.toContain("Comp A");
    expect(title()).toBe("Comp B");
  });

  test("an answer after the view has gone is dropped", async () => {
    const errors = vi.spyOn(console, "error");
    const { unmount } = await mount("a");
    unmount();
    await act(async () => pending[0].resolve(comp("Comp A")));
    expect(errors).not.toHaveBeenCalled();
    expect(bridge.handlerCount("qlm://active-comp")).toBe(0);
  });
});

describe("a request no longer needed", () => {
  const abandoned = () => pending.filter((p) => p.signal?.aborted).map((p) => p.slug);

  test.each<[string, (view: { unmount(): void }) => Promise<unknown> | void]>([
    ["another comp opened", () => announce("b")],
    ["the window closed", () => announce(null)],
    ["the view gone", (view) => view.unmount()],
  ])("%s: the request is abandoned, and that shows no failure", async (_name, moveOn) => {
    vi.useFakeTimers();
    const view = await mount("a");
    expect(abandoned()).toEqual([]);
    await moveOn(view);
    await settle();
    expect(abandoned()).toEqual(["a"]);
    if (screen.queryByRole("heading")) expect(title()).not.toBe(uiTexts.offline);
    await act(async () => void (await vi.advanceTimersByTimeAsync(10 * 60_000)));
    expect(slugsAsked().filter((slug) => slug === "a")).toHaveLength(1); // no retry either
  });
});

describe("retrying a failed comp", () => {
  test.each([
    [1, 2_000],
    [2, 4_000],
    [3, 8_000],
    [4, 16_000],
    [5, 30_000],
    [40, 30_000],
  ])("after %i failures the next try waits %i ms", (failures, pause) => {
    expect(retryPauseMs(failures)).toBe(pause);
  });

  const failLatest = () => act(async () => pending.at(-1)!.reject(new Error("/api/v1/comps/a → 500")));
  const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

  test("retries after 2 s, 4 s, 8 s, … at most every 30 s, keeping the failure on show meanwhile", async () => {
    vi.useFakeTimers();
    await mount("a");
    await failLatest();
    expect(title()).toBe(uiTexts.offline);
    const gaps = [2_000, 4_000, 8_000, 16_000, 30_000, 30_000];
    for (const [i, gap] of gaps.entries()) {
      await advance(gap - 1);
      expect(slugsAsked()).toHaveLength(i + 1);
      await advance(1);
      expect(slugsAsked()).toHaveLength(i + 2);
      expect(title()).toBe(uiTexts.offline); // no flash back to "Loading stats…"
      await failLatest();
    }
    await act(async () => void 0);
    expect(slugsAsked()).toEqual(Array(gaps.length + 1).fill("a"));
  });

  test("a retry that succeeds shows the comp and ends the retries", async () => {
    vi.useFakeTimers();
    await mount("a");
    await failLatest();
    await advance(2_000);
    await act(async () => pending.at(-1)!.resolve(comp("Comp A")));
    expect(title()).toBe("Comp A");
    await advance(10 * 60_000);
    expect(slugsAsked()).toEqual(["a", "a"]);
  });

  test("a new slug stops the retries of the old one", async () => {
    vi.useFakeTimers();
    await mount("a");
    await failLatest();
    await announce("b");
    await advance(10 * 60_000);
    expect(slugsAsked()).toEqual(["a", "b"]);
    expect(title()).toBe(uiTexts.loading);
  });

  test("a failure of the old slug arriving after the change neither shows nor schedules a retry", async () => {
    vi.useFakeTimers();
    await mount("a");
    await announce("b");
    await act(async () => pending[0].reject(new Error("late")));
    expect(title()).toBe(uiTexts.loading);
    await advance(10 * 60_000);
    expect(slugsAsked()).toEqual(["a", "b"]);
  });

  test("a closed window (the active comp cleared) retries no more; shown again for the comp it asks at once and retries again", async () => {
    vi.useFakeTimers();
    await mount("a");
    await failLatest();
    await announce(null);
    await advance(10 * 60_000);
    expect(slugsAsked()).toEqual(["a"]);
    expect(title()).toBe(uiTexts.offline);
    await announce("a");
    expect(slugsAsked()).toEqual(["a", "a"]);
    await failLatest();
    await advance(2_000);
    expect(slugsAsked()).toEqual(["a", "a", "a"]);
  });

  test("shown again for a comp already on show, nothing is asked", async () => {
    vi.useFakeTimers();
    await mount("a");
    await act(async () => pending[0].resolve(comp("Comp A")));
    await announce(null);
    await announce("a");
    await advance(10 * 60_000);
    expect(slugsAsked()).toEqual(["a"]);
    expect(title()).toBe("Comp A");
  });

  test("closing the view stops the retries", async () => {
    vi.useFakeTimers();
    const { unmount } = await mount("a");
    await failLatest();
    unmount();
    await advance(10 * 60_000);
    expect(slugsAsked()).toEqual(["a"]);
  });
});

describe("a comp that fails to draw", () => {
  // Only a reply that slipped past its record could do this: tips that are no list.
  const broken = { ...comp("Broken"), tips: "x" } as unknown as CompDetail;

  test("shows as a comp that failed to load, closable, and the next comp shows", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    await mount("a");
    await act(async () => pending[0].resolve(broken));
    expect(title()).toBe(uiTexts.offline);
    expect(screen.getByLabelText("Close")).toBeTruthy();
    expect(consoleError.mock.calls.filter(([m]) => String(m).startsWith("comp window: drawing failed"))).toHaveLength(1);
    await announce("b");
    await act(async () => pending[1].resolve(comp("Comp B")));
    expect(title()).toBe("Comp B");
    expect(slugsAsked()).toEqual(["a", "b"]);
  });
});

describe("sortByTier", () => {
  const card = (id: string, tier?: number | null): CardInfo => ({ card_id: id, dbf_id: 1, name: id, tribes: [], tech_level: tier });

  test.each<[string, Array<[string, number | null | undefined]>, string[]]>([
    ["absent and null count as 0; equal tiers keep the service's order", [["c3", 3], ["x", undefined], ["b1", 1], ["a3", 3]], ["x", "b1", "c3", "a3"]],
    ["a null tier", [["t2", 2], ["n", null]], ["n", "t2"]],
    ["already sorted", [["a", 1], ["b", 2]], ["a", "b"]],
    ["many equal tiers stay in order", [["r", 4], ["p", 4], ["t", 4], ["s", 2], ["q", 4]], ["s", "r", "p", "t", "q"]],
  ])("%s", (_name, input, expected) => {
    const cards = input.map(([id, tier]) => card(id, tier));
    expect(sortByTier(cards).map((c) => c.card_id)).toEqual(expected);
    expect(cards.map((c) => c.card_id)).toEqual(input.map(([id]) => id)); // the input is left alone
  });
});
