import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, test } from "vitest";
import * as commands from "./commands";
import { installFakeBridge } from "./test/fake-bridge";

// What each function sends through the bridge: the command name and the exact arguments the core
// reads (the core's names, camelCase where it reads camelCase).
const table: Array<[string, () => Promise<unknown>, string, Record<string, unknown>?]> = [
  ["getSettings", () => commands.getSettings(), "get_settings"],
  ["setSettings", () => commands.setSettings({ opacity: 0.8, fontScale: 1.1 }), "set_settings", { opacity: 0.8, fontScale: 1.1 }],
  ["resetFrame", () => commands.resetFrame(), "reset_frame"],
  ["getSyncConfig", () => commands.getSyncConfig(), "get_sync_config"],
  ["setSyncEnabled", () => commands.setSyncEnabled({ enabled: true }), "set_sync_enabled", { enabled: true }],
  ["setOverlayToken", () => commands.setOverlayToken({ token: "t-1" }), "set_overlay_token", { token: "t-1" }],
  ["getLinkPrompt", () => commands.getLinkPrompt(), "get_link_prompt"],
  ["getLogState", () => commands.getLogState(), "get_log_state"],
  ["answerLinkPrompt", () => commands.answerLinkPrompt({ connect: true }), "answer_link_prompt", { connect: true }],
  ["openAccount", () => commands.openAccount(), "open_account"],
  ["openLiveLobby", () => commands.openLiveLobby(), "open_live_lobby"],
  ["openCompWindow", () => commands.openCompWindow({ slug: "beasts" }), "open_comp_window", { slug: "beasts" }],
  ["openPoolWindow", () => commands.openPoolWindow(), "open_pool_window"],
  ["closeOverlayWindow", () => commands.closeOverlayWindow(), "close_overlay_window"],
  ["beginHeroPickLayout", () => commands.beginHeroPickLayout(), "begin_hero_pick_layout"],
  ["endHeroPickLayout", () => commands.endHeroPickLayout(), "end_hero_pick_layout"],
  ["quitApp", () => commands.quitApp(), "quit_app"],
  ["getGameSnapshot", () => commands.getGameSnapshot(), "get_game_snapshot"],
  ["getDesktopReport", () => commands.getDesktopReport(), "get_desktop_report"],
  ["getGameHistory", () => commands.getGameHistory(), "get_game_history"],
  [
    "cardArtPath",
    () => commands.cardArtPath({ cardId: "BG_1", dbfId: 42, proxyUrl: "http://x/a.png" }),
    "card_art_path",
    { cardId: "BG_1", dbfId: 42, proxyUrl: "http://x/a.png" },
  ],
];

describe("each command function", () => {
  test("the table covers every function of the module", () => {
    const functions = Object.entries(commands).filter(([, v]) => typeof v === "function").map(([k]) => k);
    expect(table.map(([name]) => name).sort()).toEqual(functions.sort());
  });

  test.each(table)("%s sends its command and arguments and resolves to the core's reply", async (_name, call, cmd, args) => {
    const bridge = installFakeBridge();
    bridge.answers.set(cmd, { from: cmd });
    await expect(call()).resolves.toEqual({ from: cmd });
    expect(bridge.calls).toEqual([args === undefined ? { cmd } : { cmd, args }]);
  });

  test.each(table)("%s rejects with the core's error text, and outside the shell", async (_name, call) => {
    installFakeBridge(); // no answer: the fake core refuses the command
    await expect(call()).rejects.toMatch(/^unknown command /);
    delete window.__QLM_SHELL__;
    await expect(call()).rejects.toThrow("not running in the desktop shell");
  });
});

test("the pages send exactly the commands the core dispatches", () => {
  const core = readFileSync(resolve(import.meta.dirname, "../../overlay/core/commands/commands.cpp"), "utf8");
  const dispatched = new Set([...core.matchAll(/\{"([a-z_]+)",|call\.name == "([a-z_]+)"/g)].map((m) => m[1] ?? m[2]));
  expect([...dispatched].sort()).toEqual(table.map(([, , cmd]) => cmd).sort());
});
