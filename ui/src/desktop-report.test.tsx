import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { beforeEach, describe, expect, test } from "vitest";
import type { MissingPiece } from "./commands";
import { desktopNoticeText, missingLine, readMissing, useDesktopReport } from "./desktop-report";
import { installFakeBridge, type FakeBridge } from "./test/fake-bridge";
import { uiTexts } from "./texts";
import { Notice } from "./widgets";

const hotkey = { piece: "hotkey", reason: "no-x11" };
const tray = { piece: "tray", reason: "no-host" };
const keyring = { piece: "keyring", reason: "no-service" };

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});

describe("reading the report", () => {
  test.each<[string, unknown, MissingPiece[]]>([
    ["a full report", { missing: [hotkey, tray, keyring] }, [hotkey, tray, keyring]],
    ["nothing missing", { missing: [] }, []],
    ["null", null, []],
    ["no list", { missing: "tray" }, []],
    ["malformed entries are left out", { missing: [tray, { piece: 1, reason: "x" }, "keyring", null] }, [tray]],
  ])("%s", (_name, report, expected) => {
    expect(readMissing(report)).toEqual(expected);
  });

  test.each<[MissingPiece, string | null]>([
    [hotkey, uiTexts.missingHotkeyNoX11],
    [{ piece: "hotkey", reason: "refused" }, uiTexts.missingHotkeyRefused],
    [tray, uiTexts.missingTrayNoHost],
    [{ piece: "tray", reason: "failed" }, uiTexts.missingTrayFailed],
    [keyring, uiTexts.missingKeyring],
    [{ piece: "printer", reason: "x" }, null],
  ])("the settings line for %o", (piece, line) => {
    expect(missingLine(piece)).toBe(line);
  });

  test.each<[MissingPiece[], string]>([
    [[tray], "Not on this desktop: tray icon. Start Quillmoor again to show the overlay. Details in Settings."],
    [[keyring], "Not on this desktop: keyring. Details in Settings."],
    [
      [hotkey, tray, keyring],
      "Not on this desktop: hotkey, tray icon, keyring. Start Quillmoor again to show the overlay. Details in Settings.",
    ],
  ])("the notice for %o", (missing, text) => {
    expect(desktopNoticeText(missing)).toBe(text);
  });
});

describe("useDesktopReport", () => {
  test("asks the core once, then follows its announcements", async () => {
    bridge.answers.set("get_desktop_report", { missing: [tray, keyring] });
    const { result } = renderHook(() => useDesktopReport());
    expect(result.current).toEqual([]);
    await act(async () => {});
    expect(result.current).toEqual([tray, keyring]);
    act(() => void bridge.emit("qlm://desktop", { missing: [keyring] }));
    expect(result.current).toEqual([keyring]);
    expect(bridge.calls.filter((c) => c.cmd === "get_desktop_report")).toHaveLength(1);
  });

  test("an announcement that comes before the answer wins over it", async () => {
    let answer: (value: unknown) => void = () => {};
    bridge.answers.set("get_desktop_report", () => new Promise((resolve) => (answer = resolve)));
    const { result } = renderHook(() => useDesktopReport());
    await act(async () => {});
    act(() => void bridge.emit("qlm://desktop", { missing: [] }));
    await act(async () => answer({ missing: [tray] }));
    expect(result.current).toEqual([]);
  });

  test("a failed ask reads as nothing missing", async () => {
    const { result } = renderHook(() => useDesktopReport());
    await act(async () => {});
    expect(result.current).toEqual([]);
  });
});

test("the notice shows its text and is dismissed by its button", () => {
  let dismissed = 0;
  render(<Notice text="Not on this desktop: keyring." onDismiss={() => (dismissed += 1)} />);
  expect(screen.getByRole("status").textContent).toContain("Not on this desktop: keyring.");
  fireEvent.click(screen.getByLabelText(uiTexts.dismiss));
  expect(dismissed).toBe(1);
});
