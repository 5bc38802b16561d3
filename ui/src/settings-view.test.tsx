import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi, type Mock } from "vitest";
import {
  clampToRange,
  defaultAppearance,
  opacityRange,
  uiScaleRange,
  useAppearanceSettings,
  type AppearanceSettings,
} from "./appearance-settings";
import { hotkeyLabel, SettingsView } from "./settings-view";
import { installFakeBridge, type FakeBridge } from "./test/fake-bridge";
import type { WebSyncState } from "./web-sync";

let bridge: FakeBridge;
// The view asks for the log's state itself when it opens; the rest is what the user's clicks sent.
const sentByTheUser = () => bridge.calls.filter((c) => c.cmd !== "get_log_state");
beforeEach(() => {
  bridge = installFakeBridge();
  bridge.answers.set("set_settings", null);
});

describe("appearance settings", () => {
  test.each([
    [0.2, opacityRange, 0.5],
    [1.4, opacityRange, 1],
    [0.75, opacityRange, 0.75],
    [2, uiScaleRange, 1.3],
    [0.5, uiScaleRange, 0.9],
  ])("clampToRange(%d) gives %d", (value, range, clamped) => {
    expect(clampToRange(value, range)).toBe(clamped);
  });

  test.each<[string, unknown, AppearanceSettings]>([
    ["stored values out of range are clamped", { opacity: 0.2, font_scale: 2 }, { opacity: 0.5, fontScale: 1.3 }],
    ["nulls read as 1", { opacity: null, font_scale: null }, { opacity: 1, fontScale: 1 }],
    ["missing keys read as 1", {}, { opacity: 1, fontScale: 1 }],
    ["values in range are kept", { opacity: 0.85, font_scale: 1.1 }, { opacity: 0.85, fontScale: 1.1 }],
  ])("get_settings: %s", async (_name, answer, expected) => {
    bridge.answers.set("get_settings", answer);
    const { result } = renderHook(() => useAppearanceSettings());
    expect(result.current[0]).toEqual(defaultAppearance);
    await act(async () => {});
    expect(result.current[0]).toEqual(expected);
  });

  test("a failed get_settings keeps the defaults", async () => {
    bridge.answers.set("get_settings", () => Promise.reject("no file"));
    const { result } = renderHook(() => useAppearanceSettings());
    await act(async () => {});
    expect(result.current[0]).toEqual(defaultAppearance);
  });

  test("every update is clamped, applied at once and stored; a failed store keeps the new values", async () => {
    bridge.answers.set("get_settings", { opacity: 0.9, font_scale: 1 });
    const { result } = renderHook(() => useAppearanceSettings());
    await act(async () => {});
    act(() => result.current[1]({ opacity: 0.3, fontScale: 1.15 }));
    expect(result.current[0]).toEqual({ opacity: 0.5, fontScale: 1.15 });
    bridge.answers.set("set_settings", () => Promise.reject("disk full"));
    act(() => result.current[1]({ opacity: 0.55, fontScale: 9 }));
    await act(async () => {});
    expect(result.current[0]).toEqual({ opacity: 0.55, fontScale: 1.3 });
    expect(bridge.calls.filter((c) => c.cmd === "set_settings").map((c) => c.args)).toEqual([
      { opacity: 0.5, fontScale: 1.15 },
      { opacity: 0.55, fontScale: 1.3 },
    ]);
  });

  test("a get_settings answer that comes after the user moved a slider does not undo the move", async () => {
    let answer: (v: unknown) => void = () => {};
    bridge.answers.set("get_settings", () => new Promise((r) => (answer = r)));
    const { result } = renderHook(() => useAppearanceSettings());
    act(() => result.current[1]({ opacity: 0.7, fontScale: 1 }));
    await act(async () => answer({ opacity: 1, font_scale: 1.3 }));
    expect(result.current[0]).toEqual({ opacity: 0.7, fontScale: 1 });
  });
});

describe("SettingsView", () => {
  type SyncFlags = Partial<Pick<WebSyncState, "enabled" | "connected" | "needsReconnect" | "lastSyncOk">>;
  let sync: WebSyncState & { setEnabled: Mock<(on: boolean) => void> };
  let onChange: Mock<(s: AppearanceSettings) => void>;
  const show = (settings: AppearanceSettings = { opacity: 0.95, fontScale: 1.3 }, over: SyncFlags = {}) => {
    sync = { enabled: false, connected: false, needsReconnect: false, lastSyncOk: false, setEnabled: vi.fn<(on: boolean) => void>(), reportMatch: vi.fn(), ...over };
    onChange = vi.fn();
    const onBack = vi.fn();
    render(<SettingsView settings={settings} onChange={onChange} sync={sync} onBack={onBack} />);
    return { onBack };
  };
  const field = () => screen.getByLabelText<HTMLInputElement>("Paste token");
  const connect = () => screen.getByRole<HTMLButtonElement>("button", { name: "Connect" });
  const tokenLine = () => document.querySelector<HTMLElement>("[data-token-line]")!;

  test.each([
    ["MacIntel", "⌘⇧B"],
    ["Linux x86_64", "Ctrl+Shift+B"],
    ["Win32", "Ctrl+Shift+B"],
  ])("the hotkey on %s reads %s", (platform, label) => {
    expect(hotkeyLabel(platform)).toBe(label);
  });

  test("sliders show percentages and hand the whole record with the moved value", () => {
    show();
    expect(screen.getByText("95%")).toBeTruthy();
    expect(screen.getByText("130%")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Opacity"), { target: { value: "0.6" } });
    fireEvent.change(screen.getByLabelText("UI scale"), { target: { value: "1.1" } });
    expect(onChange.mock.calls).toEqual([[{ opacity: 0.6, fontScale: 1.3 }], [{ opacity: 0.95, fontScale: 1.1 }]]);
  });

  test("the game log's section says what the core knows of the log, asked when the view opens", async () => {
    bridge.answers.set("get_log_state", {
      kind: "no_log_yet", logs_dir: "/g/Logs", power_log: null, grew_at: null,
      log_config: "switched_on", log_config_file: "/g/log.config", log_config_reason: null, error: null,
    });
    show();
    await act(async () => {});
    const section = document.querySelector("[data-log-state]")!;
    expect(section.getAttribute("data-log-state")).toBe("no_log_yet");
    expect(section.textContent).toContain("holds no Power.log yet");
    expect(section.textContent).toContain("Switched on the game's log in /g/log.config. Restart the game to start it.");
  });

  test("the buttons invoke their commands and Back closes; failures are silent", async () => {
    bridge.answers.set("reset_frame", () => Promise.reject("no window"));
    bridge.answers.set("open_account", null);
    const { onBack } = show();
    for (const name of ["Reset window position", "Connect account", "Open live lobby", "Back"]) fireEvent.click(screen.getByText(name));
    await act(async () => {});
    expect(sentByTheUser().map((c) => c.cmd)).toEqual(["reset_frame", "open_account", "open_live_lobby"]);
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  test.each<[string, SyncFlags, string]>([
    ["no token", {}, "Not connected"],
    ["a token, sync off", { connected: true }, "Connected"],
    ["syncing", { connected: true, enabled: true, lastSyncOk: true }, "Syncing…"],
    ["refused", { connected: true, enabled: true, needsReconnect: true }, "Reconnect needed"],
  ])("sync status: %s", (_name, over, label) => {
    show(undefined, over);
    expect(document.querySelector("[data-sync-status]")!.textContent).toBe(label);
  });

  test("the switch shows and sets the sync state", () => {
    show(undefined, { enabled: true });
    const toggle = screen.getByRole("switch", { name: "Push live state to website" });
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(toggle);
    expect(sync.setEnabled).toHaveBeenCalledWith(false);
  });

  test("a blank token keeps Connect disabled and Enter sends nothing", async () => {
    show();
    expect(field().type).toBe("password");
    expect(field().getAttribute("spellcheck")).toBe("false");
    expect(field().getAttribute("autocomplete")).toBe("off");
    fireEvent.change(field(), { target: { value: "   " } });
    expect(connect().disabled).toBe(true);
    fireEvent.keyDown(field(), { key: "Enter" });
    await act(async () => {});
    expect(sentByTheUser()).toEqual([]);
  });

  test("a token is sent trimmed; success empties the field and switches sync on", async () => {
    bridge.answers.set("set_overlay_token", null);
    show();
    fireEvent.change(field(), { target: { value: "  tok-123 \t" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    await act(async () => {});
    expect(sentByTheUser()).toEqual([{ cmd: "set_overlay_token", args: { token: "tok-123" } }]);
    expect(field().value).toBe("");
    expect(sync.setEnabled).toHaveBeenCalledWith(true);
    expect(tokenLine().textContent).toBe("From your account page — if the connect link didn't open the app.");
  });

  test("a refused token shows the error until the next keystroke, and keeps the text", async () => {
    bridge.answers.set("set_overlay_token", () => Promise.reject("empty token"));
    show();
    fireEvent.change(field(), { target: { value: "bad" } });
    fireEvent.click(connect());
    await act(async () => {});
    expect(tokenLine().textContent).toBe("Invalid token");
    expect(tokenLine().style.color).toBe("var(--color-rank-bad)");
    expect(field().classList).toContain("border-input-error");
    expect(field().classList).not.toContain("border-border-subtle");
    expect(field().value).toBe("bad");
    expect(sync.setEnabled).not.toHaveBeenCalled();
    fireEvent.change(field(), { target: { value: "badx" } });
    expect(tokenLine().textContent).toBe("From your account page — if the connect link didn't open the app.");
    expect(field().classList).toContain("border-border-subtle");
    expect(field().classList).not.toContain("border-input-error");
  });
});
