export interface RecordedRequest {
  seq: number;
  method: string;
  path: string;
  rawQuery: string;
  target: string;
  headers: { authorization: string | null; "content-type": string | null; origin: string | null };
  body: string;
  json: unknown;
  /** When the request and its body had arrived, in ms since the epoch. */
  receivedAt: number;
  /** The answer has gone out in full, or the client gave it up. */
  answered?: boolean;
  /** The client closed the connection before the answer was complete. */
  abandoned?: boolean;
  /** How much of an endless, dripping or huge body has been written so far. */
  sentBytes?: number;
}

export interface FixtureService {
  url: string;
  port: number;
  token: string;
  requests: RecordedRequest[];
  /** Holds every answer to `path` until the returned function is called. */
  hold(path: string): () => void;
  close(): Promise<void>;
}

export const defaultPort: number;
export const defaultToken: string;
export function startFixtureService(options?: { port?: number; host?: string; token?: string }): Promise<FixtureService>;
