// The user's two appearance choices: the whole overlay's opacity and its UI scale factor. The core
// keeps them in the settings file; the page reads them once and stores every change at once.
import { useCallback, useEffect, useRef, useState } from "react";
import { getSettings, setSettings } from "./commands";
import type { SettingRange } from "./widgets";

export type { SettingRange };

export interface AppearanceSettings {
  opacity: number;
  fontScale: number;
}

export const opacityRange: SettingRange = { min: 0.5, max: 1, step: 0.05 };
export const uiScaleRange: SettingRange = { min: 0.9, max: 1.3, step: 0.05 };

export const defaultAppearance: AppearanceSettings = Object.freeze({ opacity: 1, fontScale: 1 });

export function clampToRange(value: number, range: SettingRange): number {
  return Math.min(range.max, Math.max(range.min, value));
}

/** A stored value as the page uses it: 1 when missing or not a number, then clamped. */
function storedValue(value: unknown, range: SettingRange): number {
  return clampToRange(typeof value === "number" && Number.isFinite(value) ? value : 1, range);
}

export type UpdateAppearance = (next: AppearanceSettings) => void;

/**
 * The appearance for the main overlay: the defaults until `get_settings` answers, then the stored
 * values. The update clamps, applies at once and stores with `set_settings` on every call.
 */
export function useAppearanceSettings(): [AppearanceSettings, UpdateAppearance] {
  const [appearance, setAppearance] = useState<AppearanceSettings>(defaultAppearance);
  // Once the user has moved a slider, a late answer of get_settings would undo that move.
  const changedByUser = useRef(false);

  useEffect(() => {
    let live = true;
    getSettings().then(
      (settings) => {
        if (!live || changedByUser.current) return;
        setAppearance({
          opacity: storedValue(settings?.opacity, opacityRange),
          fontScale: storedValue(settings?.font_scale, uiScaleRange),
        });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const update = useCallback<UpdateAppearance>((next) => {
    const clamped = {
      opacity: clampToRange(next.opacity, opacityRange),
      fontScale: clampToRange(next.fontScale, uiScaleRange),
    };
    changedByUser.current = true;
    setAppearance(clamped);
    setSettings({ opacity: clamped.opacity, fontScale: clamped.fontScale }).catch(() => {});
  }, []);

  return [appearance, update];
}
