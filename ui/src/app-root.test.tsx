import { render, screen } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { chooseView, type ViewChoice } from "./app-root";
import { uiTexts } from "./texts";

// The windows' views stand in as a line naming them, and fail to draw while asked to.
const failing = vi.hoisted(() => ({ on: false }));
function standIn(view: string) {
  return () => {
    if (failing.on) throw new Error(`the ${view} view broke`);
    return createElement("div", { "data-view": view }, `${view} view`);
  };
}
vi.mock("./main-overlay", async (importOriginal) => ({ ...(await importOriginal<object>()), MainOverlay: standIn("main") }));
vi.mock("./comp-window", async (importOriginal) => ({ ...(await importOriginal<object>()), CompWindow: standIn("comp") }));
vi.mock("./pool-window", async (importOriginal) => ({ ...(await importOriginal<object>()), PoolWindow: standIn("pool") }));

afterEach(() => {
  failing.on = false;
  window.history.replaceState(null, "", "/");
});

describe("chooseView", () => {
  test.each<[string, string, string, ViewChoice]>([
    ["label comp without a comp key waits for a slug", "", "comp", { view: "comp", initialSlug: null }],
    ["an empty comp value is the empty slug", "?comp=", "", { view: "comp", initialSlug: "" }],
    ["the comp key with a slug", "?comp=beast-deathrattle", "main", { view: "comp", initialSlug: "beast-deathrattle" }],
    ["an encoded slug is decoded", "?comp=a%20b", "", { view: "comp", initialSlug: "a b" }],
    ["pool=0 still opens the pool (the key counts, not its value)", "?pool=0", "", { view: "pool" }],
    ["a bare pool key", "?pool", "main", { view: "pool" }],
    ["comp and pool keys: the comp window", "?pool=1&comp=x", "", { view: "comp", initialSlug: "x" }],
    ["label pool with a comp key: the comp window", "?comp=y", "pool", { view: "comp", initialSlug: "y" }],
    ["label pool", "", "pool", { view: "pool" }],
    ["label main without keys", "", "main", { view: "main" }],
    ["no label, no keys", "", "", { view: "main" }],
    ["another label, other keys", "?cards=A,B", "settings", { view: "main" }],
  ])("%s", (_name, search, label, expected) => {
    expect(chooseView(search, label)).toEqual(expected);
  });
});

test("AppRoot decides once: a later change of the address does not switch views", async () => {
  const { AppRoot } = await import("./app-root");
  window.history.replaceState(null, "", "/index.html?pool=1");
  const { container, rerender } = render(<AppRoot />);
  expect(container.querySelector("[data-view]")?.getAttribute("data-view")).toBe("pool");
  window.history.replaceState(null, "", "/index.html?comp=x");
  rerender(<AppRoot />);
  expect(container.querySelector("[data-view]")?.getAttribute("data-view")).toBe("pool");
});

describe("a window's view that fails to draw", () => {
  const names: Record<string, string> = { main: "main overlay", comp: "comp window", pool: "minion pool" };
  test.each([
    ["main", "/index.html", uiTexts.loading],
    ["comp", "/index.html?comp=x", uiTexts.offline],
    ["pool", "/index.html?pool=1", uiTexts.loading],
  ])("%s: starts afresh once; failing again at once, it shows its failure state", async (view, address, failure) => {
    const { AppRoot } = await import("./app-root");
    const logged = () => consoleError.mock.calls.filter(([m]) => String(m).startsWith(`${names[view]}: drawing failed`)).length;
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    window.history.replaceState(null, "", address);
    // Failing until the failure is logged: started afresh, it draws.
    failing.on = true;
    consoleError.mockImplementation(() => void (failing.on = false));
    const once = render(<AppRoot />);
    expect(once.container.textContent).toBe(`${view} view`);
    expect(logged()).toBe(1);
    once.unmount();
    // Failing for good: drawn once more, then the failure state.
    failing.on = true;
    consoleError.mockImplementation(() => {});
    const { container } = render(<AppRoot />);
    expect(container.textContent).toContain(failure);
    expect(container.querySelector("[data-view]")?.getAttribute("data-view")).toBe(view);
    if (view !== "main") expect(screen.getByLabelText("Close")).toBeTruthy();
    expect(logged()).toBe(3);
  });
});
