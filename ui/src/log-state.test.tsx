import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, test } from "vitest";
import { logConfigNotice, logDot, logStateLine, LogStateSection, readLogState, useLogState, type LogStateInfo } from "./log-state";
import { installFakeBridge, type FakeBridge } from "./test/fake-bridge";
import { uiTexts } from "./texts";

const core = (fields: Record<string, unknown> = {}) => ({
  kind: "following",
  logs_dir: "/g/Logs",
  power_log: "/g/Logs/s/Power.log",
  grew_at: 1_700_000_000_000,
  log_config: null,
  log_config_file: null,
  log_config_reason: null,
  error: null,
  ...fields,
});

test.each<[string, unknown, Partial<LogStateInfo> | null]>([
  ["following", core(), { kind: "following", powerLog: "/g/Logs/s/Power.log", grewAt: 1_700_000_000_000 }],
  ["switched on", core({ kind: "no_log_yet", power_log: null, grew_at: null, log_config: "switched_on", log_config_file: "/g/log.config" }),
    { kind: "no_log_yet", powerLog: null, logConfig: "switched_on", logConfigFile: "/g/log.config" }],
  ["an unknown config word reads as none", core({ log_config: "maybe" }), { logConfig: null }],
  ["a time that is no number reads as none", core({ grew_at: "soon" }), { grewAt: null }],
  ["an unknown kind", core({ kind: "asleep" }), null],
  ["no folder", core({ logs_dir: 7 }), null],
  ["not an object", "following", null],
  ["null", null, null],
])("readLogState: %s", (_name, payload, expected) => {
  const read = readLogState(payload);
  if (expected === null) expect(read).toBeNull();
  else expect(read).toMatchObject(expected);
});

describe("what the user is told", () => {
  const at = () => "12:03:44";
  test.each<[string, Record<string, unknown>, string, "ok" | "waiting" | "trouble"]>([
    ["following", {}, "Following /g/Logs/s/Power.log · last written 12:03:44", "ok"],
    ["no Power.log yet", { kind: "no_log_yet", power_log: null }, uiTexts.logNoLogYet, "waiting"],
    ["no game folder", { kind: "no_game_folder", power_log: null },
      `${uiTexts.logNoGameFolder} /g/Logs. ${uiTexts.logPointAtGame}`, "trouble"],
    ["stopped", { kind: "stopped", error: "Is a directory (os error 21)" },
      `${uiTexts.logStopped} Is a directory (os error 21). ${uiTexts.logRestartProgram}`, "trouble"],
  ])("%s", (_name, fields, line, dot) => {
    const state = readLogState(core(fields))!;
    expect(logStateLine(state, at)).toBe(line);
    expect(logDot(state)).toBe(dot);
  });

  test("nothing known yet keeps the green dot", () => expect(logDot(null)).toBe("ok"));

  test.each<[string, Record<string, unknown>, string | null]>([
    ["switched on", { log_config: "switched_on", log_config_file: "/g/log.config" },
      `${uiTexts.logSwitchedOn} /g/log.config. ${uiTexts.logRestartGame}`],
    ["left alone", { log_config: "left_alone", log_config_file: "/g/log.config", log_config_reason: "a symbolic link" },
      `${uiTexts.logLeftAlone} (a symbolic link): /g/log.config`],
    ["nothing done", {}, null],
  ])("the log.config notice: %s", (_name, fields, notice) => {
    expect(logConfigNotice(readLogState(core(fields)))).toBe(notice);
  });
});

describe("following the core", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  function Host() {
    return <LogStateSection state={useLogState()} />;
  }
  const shownKind = () => document.querySelector("[data-log-state]")?.getAttribute("data-log-state") ?? null;

  test("asks once, then follows each announcement; an answer later than an announcement is dropped", async () => {
    let answer: (value: unknown) => void = () => {};
    bridge.answers.set("get_log_state", () => new Promise((resolve) => (answer = resolve)));
    render(<Host />);
    await act(async () => {});
    expect(shownKind()).toBeNull();
    await act(async () => void bridge.emit("qlm://log-state", core({ kind: "no_log_yet", power_log: null })));
    expect(shownKind()).toBe("no_log_yet");
    await act(async () => answer(core()));
    expect(shownKind()).toBe("no_log_yet");
    await act(async () => void bridge.emit("qlm://log-state", core()));
    expect(shownKind()).toBe("following");
    expect(document.body.textContent).toContain("Following /g/Logs/s/Power.log");
    expect(bridge.calls.filter((c) => c.cmd === "get_log_state")).toHaveLength(1);
  });
});
