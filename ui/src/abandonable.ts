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
