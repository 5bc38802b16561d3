export interface RecordedRequest {
  seq: number;
  method: string;
  path: string;
  rawQuery: string;
  target: string;
  headers: { authorization: string | null; "content-type": string | null; origin: string | null };
  body: string;
  json: unknown;
  /** The answer has gone out in full, or the client gave it up. */
  answered?: boolean;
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
