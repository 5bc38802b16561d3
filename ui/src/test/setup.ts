import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  delete window.__QLM_SHELL__;
  // What a page keeps for its session (the reported games) belongs to one test.
  window.sessionStorage.clear();
});
