// A stand-in for the shell's page bridge: commands answer from a table (or a function), events are
// delivered by `emit`, and every call is recorded.
import { vi } from "vitest";
import type { QlmShellBridge, Unlisten } from "../shell";

export type Answer = unknown | ((args: Record<string, unknown> | undefined) => unknown | Promise<unknown>);

export interface FakeBridge extends QlmShellBridge {
  calls: Array<{ cmd: string; args?: Record<string, unknown> }>;
  answers: Map<string, Answer>;
  /** Delivers an event to every handler registered for it; returns how many got it. */
  emit(event: string, payload: unknown): number;
  handlerCount(event: string): number;
  /** Makes `listen` hold its registration until the returned function is called. */
  holdListens(): () => void;
  failListens: boolean;
}

export function createFakeBridge(label = "main"): FakeBridge {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  let held: Array<() => void> | null = null;
  const bridge: FakeBridge = {
    calls: [],
    answers: new Map(),
    failListens: false,
    invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      bridge.calls.push(args === undefined ? { cmd } : { cmd, args });
      if (!bridge.answers.has(cmd)) throw `unknown command ${cmd}`;
      const answer = bridge.answers.get(cmd);
      return typeof answer === "function" ? await answer(args) : answer;
    }),
    listen: vi.fn((event: string, handler: (p: unknown) => void): Promise<Unlisten> => {
      if (bridge.failListens) return Promise.reject("listen refused");
      const register = (): Unlisten => {
        const set = handlers.get(event) ?? new Set();
        set.add(handler);
        handlers.set(event, set);
        return () => void set.delete(handler);
      };
      if (!held) return Promise.resolve(register());
      return new Promise((resolve) => held!.push(() => resolve(register())));
    }),
    window: {
      label,
      startDragging: vi.fn(async () => {}),
      startResizeDragging: vi.fn(async () => {}),
      scaleFactor: vi.fn(async () => 1),
      innerSize: vi.fn(async () => ({ width: 340, height: 760 })),
      setSize: vi.fn(async () => {}),
      repaint: vi.fn(async () => {}),
      setInputRegion: vi.fn(async () => {}),
    },
    convertFileSrc: vi.fn((path: string) => `asset://localhost/${encodeURIComponent(path)}`),
    remoteImageSrc: vi.fn((url: string) => `remote-image://localhost/${encodeURIComponent(url)}`),
    emit(event, payload) {
      const set = handlers.get(event);
      set?.forEach((h) => h(payload));
      return set?.size ?? 0;
    },
    handlerCount: (event) => handlers.get(event)?.size ?? 0,
    holdListens() {
      held = [];
      return () => {
        const pending = held ?? [];
        held = null;
        pending.forEach((release) => release());
      };
    },
  };
  return bridge;
}

export function installFakeBridge(label = "main"): FakeBridge {
  const bridge = createFakeBridge(label);
  window.__QLM_SHELL__ = bridge;
  return bridge;
}
