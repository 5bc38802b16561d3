// A stand-in for the service behind `fetch`: every request is recorded with the (possibly fake)
// time it was made, and answered by the test's function, or held until the test settles it. A
// request whose signal aborts fails with the abort, as the engine's fetch does, and says so.
import { vi } from "vitest";
import { serviceBaseUrl } from "../service-client";

export interface ServiceRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  rawQuery: string;
  body: unknown;
  at: number;
  /** The caller abandoned the request before it was answered. */
  aborted: boolean;
  /** Answers a held request. */
  settle(status: number, body?: unknown): void;
}

/** A reply, or "hold" to leave the request pending. */
export type ServiceAnswer = { status?: number; body?: unknown } | "hold";

export interface FakeService {
  requests: ServiceRequest[];
  /** The requests to one path (without query), oldest first. */
  to(path: string): ServiceRequest[];
  answer: (req: ServiceRequest) => ServiceAnswer;
}

export function installFakeService(answer: FakeService["answer"]): FakeService {
  const service: FakeService = {
    requests: [],
    to: (path) => service.requests.filter((r) => r.path === path),
    answer,
  };
  vi.stubGlobal(
    "fetch",
    vi.fn((input: string, init?: RequestInit) => {
      const url = new URL(String(input), serviceBaseUrl);
      return new Promise<Response>((resolve, reject) => {
        let answered = false;
        const req: ServiceRequest = {
          method: init?.method ?? "GET",
          path: url.pathname,
          query: Object.fromEntries(url.searchParams),
          rawQuery: url.search.replace(/^\?/, ""),
          body: init?.body === undefined ? undefined : JSON.parse(String(init.body)),
          at: Date.now(),
          aborted: false,
          settle: (status, body) => {
            answered = true;
            resolve(new Response(body === undefined ? null : JSON.stringify(body), { status }));
          },
        };
        const signal = init?.signal;
        const abort = () => {
          if (answered) return;
          req.aborted = true;
          reject(signal?.reason);
        };
        if (signal?.aborted) abort();
        signal?.addEventListener("abort", abort, { once: true });
        service.requests.push(req);
        const a = service.answer(req);
        if (a !== "hold") req.settle(a.status ?? 200, a.body);
      });
    }),
  );
  return service;
}
