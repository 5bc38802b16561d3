// The page's only way to the desktop core: the bridge object that the shell defines on every page
// it serves before any script runs. A plain browser has no bridge; every call below then fails (or,
// for the window handles, does nothing), and the views treat that as "outside the shell".

export type Unlisten = () => void;

export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface QlmShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  window: {
    label: string;
    startDragging(): Promise<void>;
    startResizeDragging(direction: "SouthEast"): Promise<void>;
    scaleFactor(): Promise<number>;
    innerSize(): Promise<{ width: number; height: number }>;
    setSize(size: { width: number; height: number }): Promise<void>;
    repaint(): Promise<void>;
    /** Where the window takes the pointer (CSS px from its top-left); null: everywhere. */
    setInputRegion(rects: WindowRect[] | null): Promise<void>;
  };
  convertFileSrc(path: string, protocol?: "asset"): string;
  remoteImageSrc(url: string): string; // remote-image://localhost/<percent-encoded address>
}

declare global {
  interface Window {
    __QLM_SHELL__?: QlmShellBridge;
  }
}

function bridge(): QlmShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QLM_SHELL__;
}

/** True when the page runs inside the desktop shell; decided once, when the script loads. */
export const inShell: boolean =
  typeof window !== "undefined" && typeof window.__QLM_SHELL__ !== "undefined";

/** The label of this page's window, or "" when it cannot be read for any reason. */
export function currentWindowLabel(): string {
  try {
    const label = bridge()?.window?.label;
    return typeof label === "string" ? label : "";
  } catch {
    return "";
  }
}

const noShell = () => new Error("not running in the desktop shell");

/** Invokes a core command; rejects with the core's error text, or at once outside the shell. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(noShell());
  try {
    return (args === undefined ? b.invoke(cmd) : b.invoke(cmd, args)) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Registers a handler for a core event; resolves to its removal. */
export function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) return Promise.reject(noShell());
  try {
    return b.listen(event, handler);
  } catch (e) {
    return Promise.reject(e);
  }
}

/**
 * Listens for a hook's lifetime: the returned cleanup removes the listener, at once when its
 * registration has completed, else as soon as it completes. A failed registration is ignored.
 * `onListening` runs once the listener is in place (never after the cleanup, nor when it failed).
 */
export function listenWhileMounted(
  event: string,
  handler: (payload: unknown) => void,
  onListening?: () => void,
): Unlisten {
  let stopped = false;
  let remove: Unlisten | null = null;
  listen(event, (payload) => {
    if (!stopped) handler(payload);
  }).then(
    (unlisten) => {
      if (stopped) safely(unlisten);
      else {
        remove = unlisten;
        onListening?.();
      }
    },
    () => {},
  );
  return () => {
    stopped = true;
    if (remove) {
      safely(remove);
      remove = null;
    }
  };
}

function safely(fn: () => void) {
  try {
    fn();
  } catch {
    // a failed removal leaves nothing to undo
  }
}

/** Turns a file path of the card-art cache into an address the web view may load. */
export function convertFileSrc(path: string): string {
  const b = bridge();
  if (!b) throw noShell();
  return b.convertFileSrc(path, "asset");
}

/**
 * The address of a remote picture as this page loads it: inside the shell through the shell's
 * remote-image scheme, which fetches it with the core's size and time limits (the web view then
 * never reads a remote body itself); in a plain browser the address as it is.
 */
export function remoteImageSrc(url: string): string {
  const b = inShell ? bridge() : undefined;
  if (!b) return url;
  try {
    return b.remoteImageSrc(url);
  } catch {
    return url;
  }
}

/** Asks the shell to move the window with the pointer; refused or absent, nothing happens. */
export function startWindowDrag(): void {
  try {
    bridge()?.window.startDragging().catch(() => {});
  } catch {
    // inert outside the shell
  }
}

// The page's window calls run one after another, so that a size read never overtakes an earlier set.
let windowCalls: Promise<unknown> = Promise.resolve();

/** Runs `call` after every window call queued before it has settled. */
export function windowCallInTurn<T>(call: () => Promise<T>): Promise<T> {
  const done = windowCalls.then(call);
  windowCalls = done.catch(() => {});
  return done;
}

/**
 * Asks the shell to resize the window from its south-east corner; failures are ignored. The
 * shell answers when the drag ends, and the page's own size calls wait in turn until then: a
 * width read during the drag and set after it would undo the drag's last motion.
 */
export function startWindowResize(): void {
  const b = bridge();
  if (!b) return;
  windowCallInTurn(() => b.window.startResizeDragging("SouthEast")).catch(() => {});
}

/** The window's scale factor and inner size (physical pixels); rejects outside the shell. */
export async function windowScaleAndInnerSize(): Promise<{ scale: number; width: number; height: number }> {
  const b = bridge();
  if (!b) throw noShell();
  const [scale, inner] = await Promise.all([b.window.scaleFactor(), b.window.innerSize()]);
  return { scale, width: inner.width, height: inner.height };
}

/** Sets the window's inner size in logical pixels; rejects outside the shell. */
export async function setWindowSize(size: { width: number; height: number }): Promise<void> {
  const b = bridge();
  if (!b) throw noShell();
  await b.window.setSize(size);
}

/**
 * Tells the shell where the page draws, so that elsewhere the pointer goes to the window beneath
 * (null: the whole window takes it). Outside the shell, or refused, nothing happens.
 */
export function setInputRegion(rects: WindowRect[] | null): void {
  try {
    bridge()?.window.setInputRegion(rects).catch(() => {});
  } catch {
    // inert outside the shell
  }
}

/**
 * Asks the shell to paint the window afresh from what the page holds now; outside the shell, or
 * refused, nothing happens.
 */
export function repaintWindow(): void {
  try {
    bridge()?.window.repaint().catch(() => {});
  } catch {
    // inert outside the shell
  }
}
