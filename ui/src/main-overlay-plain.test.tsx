// A page that did not start in the shell (no bridge when its script loaded). To drive it at all, a
// bridge is put in place afterwards: events then arrive, but the page still counts as outside the
// shell: no layout commands, no window sizing, hero picks in a column, side windows as tabs.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { MainOverlay } from "./main-overlay";
import type { HeroPicks } from "./service-client";
import { installFakeBridge, type FakeBridge } from "./test/fake-bridge";
import { installFakeService } from "./test/fake-service";

const picks: HeroPicks = {
  heroes: [
    { card_id: "H1", name: "Warden", stats: { avg_placement: 3.9, top1_rate: 0.12, top4_rate: 0.5 }, best_comps: [{ slug: "a b", name: "Spaced Comp", avg_placement: 3.2 }] },
    { card_id: "H2", name: "Captain", stats: null, best_comps: [] },
  ],
};

let late: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  installFakeService((req) => {
    if (req.path === "/api/v1/hero_picks") return { body: picks };
    if (req.path === "/api/v1/lobby") {
      return {
        body: {
          tribes: ["beast"],
          pool: { "1": [{ card_id: "P", dbf_id: 1, name: "P", tribes: [] }] },
          comps: { viable: [{ slug: "a b", name: "Spaced Comp", required_tribes: ["beast"], avg_placement: 3.2, first_place_rate: 0.2, top4_rate: 0.6 }] },
        },
      };
    }
    return { status: 404 };
  });
  late = installFakeBridge();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const emit = (...events: object[]) =>
  act(async () => {
    for (const e of events) late.emit("qlm://event", e);
  });

test("hero picks stand in a column with best comps and a footer; no layout command, no window sizing", async () => {
  const { container } = render(<MainOverlay />);
  await emit({ type: "game_start", seed: null }, { type: "heroes_offered", card_ids: ["H1", "H2"] });
  await act(() => vi.advanceTimersByTimeAsync(100));
  expect(container.querySelector("[data-panel=hero-picks]")?.className).toContain("flex-col");
  expect(screen.getByText("Spaced Comp")).toBeTruthy();
  expect(screen.getByTitle("Drag to resize")).toBeTruthy();
  expect(late.calls.map((c) => c.cmd).filter((c) => c.includes("layout"))).toEqual([]);
  expect(late.window.setSize).not.toHaveBeenCalled();
});

test("a comp opens ?comp=<encoded slug> and the pool ?pool=1 in a new tab when the command fails", async () => {
  const opened = vi.spyOn(window, "open").mockReturnValue(null);
  render(<MainOverlay />);
  await emit({ type: "game_start", seed: null }, { type: "hero_picked", card_id: "H1" });
  await act(() => vi.advanceTimersByTimeAsync(400));
  fireEvent.click(screen.getByText("Spaced Comp"));
  fireEvent.click(screen.getByText("Open minion pool"));
  await act(async () => {});
  expect(late.calls.map((c) => c.cmd)).toContain("open_comp_window");
  expect(opened.mock.calls).toEqual([
    ["?comp=a%20b", "_blank"],
    ["?pool=1", "_blank"],
  ]);
});
