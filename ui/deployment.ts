// Reads the three addresses the page is built with. One file holds them for the whole program:
// overlay/deployment.json, or the file named by QLM_DEPLOYMENT (tests and the demo point it at the
// fixture service).
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

export interface Deployment {
  service_web_base: string;
  card_data_base: string;
  public_art_base: string;
}

const keys = ["service_web_base", "card_data_base", "public_art_base"] as const;

export function deploymentPath(env: NodeJS.ProcessEnv = process.env): string {
  const named = env.QLM_DEPLOYMENT;
  return named && named !== ""
    ? resolve(named)
    : resolve(import.meta.dirname, "../overlay/deployment.json");
}

export function readDeployment(file: string = deploymentPath()): Deployment {
  const parsed = JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>;
  const out = {} as Deployment;
  for (const key of keys) {
    const value = parsed[key];
    if (typeof value !== "string" || value === "") {
      throw new Error(`${file}: "${key}" must be a non-empty string`);
    }
    out[key] = value.replace(/\/+$/, "");
  }
  return out;
}

// Vite `define` entries: each value is substituted as a JSON literal.
export function deploymentDefines(d: Deployment): Record<string, string> {
  return {
    __QLM_SERVICE_BASE__: JSON.stringify(d.service_web_base),
    __QLM_CARD_DATA_BASE__: JSON.stringify(d.card_data_base),
    __QLM_PUBLIC_ART_BASE__: JSON.stringify(d.public_art_base),
  };
}
