// A record the core keeps and announces as it changes: asked once when a view mounts, then
// followed through its event.
import { useEffect, useState } from "react";
import { listenWhileMounted } from "./shell";

/**
 * The record now, read by `read` from the answer of `ask` and from each payload of `event`; `empty`
 * until the first of them. An announcement wins over an answer that was already on its way.
 */
export function useAnnounced<T>(ask: () => Promise<unknown>, event: string, read: (payload: unknown) => T, empty: T): T {
  const [record, setRecord] = useState<T>(empty);
  useEffect(() => {
    let live = true;
    let announced = false;
    // Asked once listening: a change announced after the answer was made is then never missed.
    const stop = listenWhileMounted(
      event,
      (payload) => {
        announced = true;
        setRecord(read(payload));
      },
      () =>
        ask().then(
          (reply) => {
            if (live && !announced) setRecord(read(reply));
          },
          () => {},
        ),
    );
    return () => {
      live = false;
      stop();
    };
    // The record's source is fixed for a view's life.
  }, []);
  return record;
}
