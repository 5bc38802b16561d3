// What the desktop the overlay runs on lacks (the hotkey, the tray icon, the keyring), as the core
// found it at start-up and as it changes (a tray host that starts later).
import { getDesktopReport, type MissingPiece } from "./commands";
import { useAnnounced } from "./announced";
import { uiTexts } from "./texts";

/** The missing pieces of a report; anything malformed reads as nothing missing. */
export function readMissing(report: unknown): MissingPiece[] {
  const missing = (report as { missing?: unknown } | null)?.missing;
  if (!Array.isArray(missing)) return [];
  return missing.filter(
    (m): m is MissingPiece => typeof m === "object" && m !== null && typeof m.piece === "string" && typeof m.reason === "string",
  );
}

/** The settings view's line for a missing piece: what is missing, what still works, what to do. */
export function missingLine({ piece, reason }: MissingPiece): string | null {
  if (piece === "hotkey") return reason === "no-x11" ? uiTexts.missingHotkeyNoX11 : uiTexts.missingHotkeyRefused;
  if (piece === "tray") return reason === "no-host" ? uiTexts.missingTrayNoHost : uiTexts.missingTrayFailed;
  if (piece === "keyring") return uiTexts.missingKeyring;
  return null;
}

const pieceNames: Readonly<Record<string, string>> = {
  hotkey: uiTexts.pieceHotkey,
  tray: uiTexts.pieceTray,
  keyring: uiTexts.pieceKeyring,
};

/**
 * The main overlay's short notice: the missing pieces by name, how to show the overlay when a way
 * to it is missing, and where the rest is said.
 */
export function desktopNoticeText(missing: MissingPiece[]): string {
  const names = missing.map((m) => pieceNames[m.piece] ?? m.piece).join(", ");
  const noWay = missing.some((m) => m.piece === "hotkey" || m.piece === "tray");
  return [`${uiTexts.noticeMissing} ${names}.`, noWay ? uiTexts.noticeShowAgain : null, uiTexts.noticeDetails]
    .filter((part) => part !== null)
    .join(" ");
}

const noneMissing: MissingPiece[] = [];

/** The pieces missing now: asked once, then followed through "qlm://desktop". */
export function useDesktopReport(): MissingPiece[] {
  return useAnnounced(getDesktopReport, "qlm://desktop", readMissing, noneMissing);
}
