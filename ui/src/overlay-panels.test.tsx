import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import {
  bestEntry,
  counterText,
  heroBarWidth,
  HeroPicksPanel,
  LobbyPanel,
  MatchEndPanel,
  requestCompWindow,
  requestPoolWindow,
  TrinketPanel,
  type LobbyPanelProps,
} from "./overlay-panels";
import type { CardInfo, HeroPick, LobbyData, ViableComp } from "./service-client";
import { installFakeBridge } from "./test/fake-bridge";

afterEach(() => vi.unstubAllGlobals());

const rgb = (hex: string) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};

describe("numbers", () => {
  const entry = (avg: number | null | undefined) => ({ stats: avg === undefined ? null : { avg_placement: avg } });
  test.each<[string, Array<number | null | undefined>, number | null]>([
    ["the strictly lowest average; the first of equals", [4.1, 3.62, 3.62, undefined], 1],
    ["entries without statistics or average are never kept", [undefined, null, 4.5], 2],
    ["none with an average", [undefined, null], null],
    ["an empty list", [], null],
  ])("bestEntry: %s", (_name, avgs, index) => {
    const list = avgs.map(entry);
    expect(bestEntry(list)).toBe(index === null ? null : list[index]);
  });

  test.each([
    [3.0, 90],
    [2.5, 95],
    [2.8, 95],
    [4.78, 10],
    [5.2, 10],
    [4.0, 45],
    [null, 0],
  ])("heroBarWidth of %s is %d %%", (avg, width) => {
    expect(heroBarWidth(avg)).toBeCloseTo(width, 10);
  });

  test.each([
    ["beetles", 3, null, "3/0"],
    ["beetles", 5, 7, "5/7"],
    ["shop_buff", 2, 1, "+2/+1"],
    ["elemental_shop_buff", 2, 3, "+2/+3"],
    ["undead_attack", 4, null, "+4"],
    ["some_new_kind", 0, null, "+0"],
  ] as const)("counterText(%s, %d, %s) is %s", (kind, attack, health, text) => {
    expect(counterText(kind, { attack, health })).toBe(text);
  });
});

describe("HeroPicksPanel", () => {
  const hero = (id: string, avg: number | null, extra: Partial<HeroPick> = {}): HeroPick => ({
    card_id: id,
    name: `Hero ${id}`,
    stats: avg === null ? null : { avg_placement: avg, top1_rate: 0.2, top4_rate: 0.55 },
    best_comps: [],
    ...extra,
  });
  const heroes = [
    hero("A", 4.1, { best_comps: [{ slug: "s", name: "Some comp", avg_placement: 3.1 }, { slug: "t", name: "Other", avg_placement: null }] }),
    hero("B", 3.62),
    hero("C", 3.62),
    hero("D", null),
  ];
  const card = (id: string) => document.querySelector(`[data-hero=${id}]`)!.parentElement!;

  test("the first of the best averages is marked; a hero without statistics shows dashes and no bar", () => {
    render(<HeroPicksPanel heroes={heroes} />);
    expect(within(card("B")).queryByText("Best")).not.toBeNull();
    expect(within(card("C")).queryByText("Best")).toBeNull();
    expect(card("B").style.boxShadow).toBe("0 0 0 var(--hairline) var(--color-gold-ring), 0 8px 24px rgba(0,0,0,0.5)");
    expect(card("C").style.boxShadow).toBe("0 8px 24px rgba(0,0,0,0.4)");
    expect(within(card("D")).getAllByText("—")).toHaveLength(3);
    expect(card("D").querySelector<HTMLElement>("[data-bar]")!.style.width).toBe("0%");
    expect(parseFloat(card("A").querySelector<HTMLElement>("[data-bar]")!.style.width)).toBeCloseTo(40.5, 10);
    expect(within(card("A")).getByText("4.10").style.color).toBe(rgb("#f59e0b"));
    expect(within(card("B")).getByText("3.62").style.color).toBe(rgb("#4edea3"));
  });

  test.each([false, true])("a reader meets each hero by a heading of its name and best mark (row: %s)", (row) => {
    render(<HeroPicksPanel heroes={heroes} row={row} />);
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual(["Hero A", "Hero BBest", "Hero C", "Hero D"]);
  });

  test("the column lists best comps and ends with a footer; the row shows neither", () => {
    const { rerender } = render(<HeroPicksPanel heroes={heroes} />);
    expect(screen.getByText("Some comp")).toBeTruthy();
    expect(screen.getByText("3.10").style.color).toBe(rgb("#4edea3"));
    expect(screen.getByTitle("Drag to resize")).toBeTruthy();
    rerender(<HeroPicksPanel heroes={heroes} row />);
    expect(screen.queryByText("Some comp")).toBeNull();
    expect(screen.queryByTitle("Drag to resize")).toBeNull();
    expect([...document.querySelectorAll("[data-hero]")].map((e) => e.getAttribute("data-hero"))).toEqual(["A", "B", "C", "D"]);
  });
});

describe("LobbyPanel", () => {
  const cardInfo = (id: string): CardInfo => ({ card_id: id, dbf_id: id.charCodeAt(0), name: `Card ${id}`, tribes: [] });
  const comp = (slug: string, tribes: string[], extra: Partial<ViableComp> = {}): ViableComp => ({
    slug,
    name: `Comp ${slug}`,
    required_tribes: tribes,
    power_level: "A",
    avg_placement: 3.9,
    first_place_rate: 0.15,
    top4_rate: 0.5,
    ...extra,
  });
  const data: LobbyData = {
    tribes: ["beast", "mech", "undead"],
    pool: { "1": [cardInfo("P"), cardInfo("Q")], "3": [cardInfo("R")] },
    comps: { viable: [comp("b1", ["beast"], { hero: { avg_placement: 4.9 } }), comp("m1", ["mech"], { power_level: null }), comp("bu", ["beast", "undead"])] },
    anomaly: { name: "Golden Arena", text: "Minions are golden." },
  };
  const noop = () => {};
  const props = (over: Partial<LobbyPanelProps> = {}): LobbyPanelProps => ({
    data,
    tribes: data.tribes,
    techLevel: 0,
    shopIds: [],
    ownedIds: [],
    counters: {},
    compName: null,
    onCompact: noop,
    onSettings: noop,
    onReload: noop,
    onClose: noop,
    ...over,
  });
  const shownComps = () => [...document.querySelectorAll("[data-comp]")].map((e) => e.getAttribute("data-comp"));

  test("buy now: comp cards in the shop and not owned, in the comp's order; none without a comp", () => {
    const compCards = ["A", "B", "C", "D"].map(cardInfo);
    const { rerender } = render(<LobbyPanel {...props({ compCards, shopIds: ["D", "B", "Z", "C"], ownedIds: ["C"], compName: "Comp X" })} />);
    const strip = document.querySelector("[data-section=buy-now]")!;
    expect([...strip.querySelectorAll("[data-card]")].map((e) => e.getAttribute("data-card"))).toEqual(["B", "D"]);
    expect(within(strip as HTMLElement).getAllByText("BUY")).toHaveLength(2);
    expect(within(strip as HTMLElement).getByText("Comp X")).toBeTruthy();
    rerender(<LobbyPanel {...props({ compCards, shopIds: ["D", "B"], ownedIds: ["B", "D"] })} />);
    expect(document.querySelector("[data-section=buy-now]")).toBeNull();
    rerender(<LobbyPanel {...props({ shopIds: ["D", "B"] })} />);
    expect(document.querySelector("[data-section=buy-now]")).toBeNull();
  });

  test("the tribe filter narrows the comps, toggles off, and can leave none", () => {
    render(<LobbyPanel {...props()} />);
    expect(screen.getByText("Ranked · this lobby")).toBeTruthy();
    const beast = document.querySelector<HTMLElement>("[data-tribe=beast]")!;
    const mech = document.querySelector<HTMLElement>("[data-tribe=mech]")!;
    expect(beast.title).toBe("Filter comps by this tribe");
    fireEvent.click(beast);
    expect(shownComps()).toEqual(["b1", "bu"]);
    expect(beast.style.outline).toBe("var(--hairline) solid var(--color-accent-gold)");
    expect([beast.style.opacity, mech.style.opacity]).toEqual(["1", "0.35"]);
    expect(screen.getByRole("button", { name: "Beast · clear" })).toBeTruthy();
    fireEvent.click(beast);
    expect(shownComps()).toEqual(["b1", "m1", "bu"]);
    expect(mech.style.opacity).toBe("1");

    fireEvent.click(document.querySelector("[data-tribe=undead]")!);
    expect(shownComps()).toEqual(["bu"]);
    fireEvent.click(screen.getByRole("button", { name: "Undead · clear" }));
    expect(shownComps()).toEqual(["b1", "m1", "bu"]);
  });

  test("a filter that leaves no comp says so under the title; new data keeps the filter", () => {
    const { rerender } = render(<LobbyPanel {...props({ data: { ...data, tribes: [...data.tribes, "naga"] }, tribes: [...data.tribes, "naga"] })} />);
    fireEvent.click(document.querySelector("[data-tribe=naga]")!);
    expect(screen.getByText("No comps for this tribe.")).toBeTruthy();
    rerender(<LobbyPanel {...props()} />);
    expect(document.querySelector("[data-tribe=naga]")).toBeNull();
    expect(screen.getByText("No comps for this tribe.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Naga · clear" })).toBeTruthy();
  });

  test("comp rows: tier badge, rates, hero average, average; a click asks for the comp window", () => {
    installFakeBridge().answers.set("open_comp_window", null);
    render(<LobbyPanel {...props()} />);
    const row = document.querySelector<HTMLElement>("[data-comp=b1]")!;
    expect(row.textContent).toBe("AComp b1Top1 15%Top4 50%Hero 4.903.90Avg");
    expect(within(row).getByText("4.90").style.color).toBe(rgb("#ff938c"));
    expect(within(document.querySelector<HTMLElement>("[data-comp=m1]")!).getByText("?")).toBeTruthy();
    fireEvent.click(row);
    expect(window.__QLM_SHELL__!.invoke).toHaveBeenCalledWith("open_comp_window", { slug: "b1" });
  });

  test.each<[string, number, string | null]>([
    ["no tier yet", 0, null],
    ["tier 5", 5, "T5"],
  ])("header turn info: %s", (_name, techLevel, shown) => {
    render(<LobbyPanel {...props({ techLevel })} />);
    expect(screen.queryByText(/^T\d$/)?.textContent ?? null).toBe(shown);
  });

  test("counters in order of first appearance with their labels; unknown kinds by key", () => {
    const counters = { undead_attack: { attack: 4, health: null }, beetles: { attack: 3, health: null }, odd_kind: { attack: 1, health: 2 } };
    render(<LobbyPanel {...props({ counters })} />);
    expect([...document.querySelectorAll("[data-counter]")].map((e) => e.textContent)).toEqual(["Undead attack+4", "Beetles3/0", "odd_kind+1/+2"]);
  });

  test("without data: detecting, no comps, no anomaly, no pool button", () => {
    render(<LobbyPanel {...props({ data: null, tribes: [] })} />);
    expect(screen.getByText("detecting…")).toBeTruthy();
    expect(screen.queryByText("Viable comps")).toBeNull();
    expect(screen.queryByText("Anomaly")).toBeNull();
    expect(screen.queryByText("Open minion pool")).toBeNull();
    expect(screen.queryByText("Counters")).toBeNull();
  });

  test("with data: the tribe count, the anomaly with its text as tooltip, the pool button with all pool cards", () => {
    const { rerender } = render(<LobbyPanel {...props()} />);
    expect(document.querySelector("[data-section=tribes]")!.firstElementChild!.textContent).toBe("Tribes in lobby3");
    expect(document.querySelector<HTMLElement>("[data-section=anomaly]")!.title).toBe("Minions are golden.");
    expect(document.querySelector("[data-action=open-pool]")!.textContent).toBe("Open minion pool3");
    rerender(<LobbyPanel {...props({ data: { ...data, anomaly: { name: "No Text", text: null }, pool: {} } })} />);
    expect(document.querySelector<HTMLElement>("[data-section=anomaly]")!.title).toBe("No Text");
    expect(screen.queryByText("Open minion pool")).toBeNull();
  });
});

describe("TrinketPanel and MatchEndPanel", () => {
  test("trinket rows: the best marked with a gold border, games with digit grouping or a dash", () => {
    render(
      <TrinketPanel
        trinkets={[
          { card_id: "T1", name: "Locket", stats: { avg_placement: 4.2, pick_rate: 0.3, data_points: 12345 } },
          { card_id: "T2", name: "Die", stats: { avg_placement: 3.5, pick_rate: 0.125, data_points: null } },
          { card_id: "T3", name: "Charm", stats: null },
        ]}
      />,
    );
    const row = (id: string) => document.querySelector<HTMLElement>(`[data-trinket=${id}]`)!;
    expect(row("T1").textContent).toBe("LocketPick 30%12,345 games4.20Avg");
    expect(row("T2").textContent).toBe("DieBestPick 13%—3.50Avg");
    expect(row("T3").textContent).toBe("CharmPick ———Avg");
    expect(row("T2").classList).toContain("border-gold-ring");
    expect(row("T1").classList).toContain("border-border-subtle");
    expect(row("T1").classList).not.toContain("border-gold-ring");
  });

  test.each<[string, number | null, string, string]>([
    ["4th is green", 4, "#4", "text-rank-good"],
    ["5th is red", 5, "#5", "text-rank-bad"],
    ["no placement is a red dash", null, "—", "text-rank-bad"],
  ])("placement: %s", (_name, place, text, colour) => {
    const noop = () => {};
    render(<MatchEndPanel place={place} heroName={null} tribes={[]} onCompact={noop} onSettings={noop} onReload={noop} onClose={noop} />);
    const shown = document.querySelector<HTMLElement>("[data-placement]")!;
    expect(shown.textContent).toBe(text);
    expect([...shown.classList].filter((c) => c.startsWith("text-rank-"))).toEqual([colour]);
    expect(screen.queryByText("Hero")).toBeNull();
    expect(screen.queryByText("Tribes seen this game")).toBeNull();
  });
});

describe("side windows", () => {
  test("in the shell a successful command opens no tab", async () => {
    const bridge = installFakeBridge();
    bridge.answers.set("open_comp_window", null);
    bridge.answers.set("open_pool_window", null);
    const opened = vi.spyOn(window, "open").mockReturnValue(null);
    requestCompWindow("beast-deathrattle");
    requestPoolWindow();
    await act(async () => {});
    expect(bridge.calls).toEqual([{ cmd: "open_comp_window", args: { slug: "beast-deathrattle" } }, { cmd: "open_pool_window" }]);
    expect(opened).not.toHaveBeenCalled();
  });

  test("a failed command falls back to a tab; a failing tab is ignored", async () => {
    const opened = vi.spyOn(window, "open").mockImplementation(() => {
      throw new Error("blocked");
    });
    requestCompWindow("ü/x");
    requestPoolWindow();
    await act(async () => {});
    expect(opened.mock.calls).toEqual([
      ["?comp=%C3%BC%2Fx", "_blank"],
      ["?pool=1", "_blank"],
    ]);
  });
});
