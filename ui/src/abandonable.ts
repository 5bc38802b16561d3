// A service request that belongs to what a view shows. The engine keeps only a few connections per
// host, so a request the view no longer needs is aborted rather than left to finish: a slow reply
// would otherwise hold a connection that the match report or the next request needs.

/**
 * Sends `send` with a fresh abort signal and returns the abandon: after it, the request is aborted
 * and neither `onReply` nor `onFailure` runs (an abandoned request is no failure).
 */
export function startRequest<T>(
  send: (signal: AbortSignal) => Promise<T>,
  onReply: (reply: T) => void,
  onFailure: (error: unknown) => void,
): () => void {
  const request = new AbortController();
  const { signal } = request;
  let sent: Promise<T>;
  try {
    sent = send(signal);
  } catch (error) {
    sent = Promise.reject(error);
  }
  sent.then(
    (reply) => {
      if (!signal.aborted) onReply(reply);
    },
    (error: unknown) => {
      if (!signal.aborted) onFailure(error);
    },
  );
  return () => request.abort();
}

/** The pause before the next try after `failures` failures in a row: 2 s, 4 s, 8 s, … at most 30 s. */
export function retryPauseMs(failures: number): number {
  return Math.min(2000 * 2 ** Math.max(0, failures - 1), 30_000);
}

/**
 * Like startRequest, but a failed request is sent again after a growing pause (retryPauseMs) until
 * it is answered or abandoned, or `stillWanted` says no at the time of a retry. `onFailure` runs at
 * each failure, so the view can say it is retrying; the abandon stops the request in flight and any
 * pending retry.
 */
export function startRetriedRequest<T>(
  send: (signal: AbortSignal) => Promise<T>,
  onReply: (reply: T) => void,
  onFailure: (error: unknown) => void,
  stillWanted: () => boolean = () => true,
): () => void {
  let abandoned = false;
  let failures = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let abandonTry = () => {};
  const attempt = () => {
    abandonTry = startRequest(send, onReply, (error) => {
      if (abandoned) return;
      failures += 1;
      onFailure(error);
      timer = setTimeout(() => {
        if (stillWanted()) attempt();
      }, retryPauseMs(failures));
    });
  };
  attempt();
  return () => {
    abandoned = true;
    clearTimeout(timer);
    abandonTry();
  };
}
