import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, test } from "vitest";
import { LinkPromptPanel, readLinkPrompt, useLinkPrompt } from "./link-prompt";
import { installFakeBridge, type FakeBridge } from "./test/fake-bridge";

// The question as the main overlay shows it.
function Host() {
  const { prompt, answer } = useLinkPrompt();
  return prompt ? <LinkPromptPanel prompt={prompt} onAnswer={answer} /> : null;
}

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  bridge.answers.set("answer_link_prompt", null);
});

const shown = () => document.querySelector("[data-link-prompt]")?.getAttribute("data-link-prompt") ?? null;
const answers = () => bridge.calls.filter((c) => c.cmd === "answer_link_prompt").map((c) => c.args);
const emit = (value: unknown) => act(async () => void bridge.emit("qlm://link-prompt", value));

test.each<[string, unknown, "replace" | "invalid" | null]>([
  ["replace", "replace", "replace"],
  ["invalid", "invalid", "invalid"],
  ["null", null, null],
  ["another text", "connect", null],
  ["an object", { kind: "replace" }, null],
])("readLinkPrompt: %s", (_name, value, expected) => {
  expect(readLinkPrompt(value)).toBe(expected);
});

describe("the question in the overlay", () => {
  test.each<[string, boolean, string, { connect: boolean }]>([
    ["another account: Connect connects", true, "Connect", { connect: true }],
    ["another account: Keep keeps the account", true, "Keep current account", { connect: false }],
    ["an invalid token: OK closes it", false, "OK", { connect: false }],
  ])("%s", async (_name, replace, button, sent) => {
    bridge.answers.set("get_link_prompt", replace ? "replace" : "invalid");
    render(<Host />);
    await act(async () => {});
    expect(shown()).toBe(replace ? "replace" : "invalid");
    expect(document.body.textContent).toContain(replace ? "another account" : "Invalid token");
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect(shown()).toBeNull();
    await act(async () => {});
    expect(answers()).toEqual([sent]);
  });

  test("a question that comes later shows, and closes when the core says so", async () => {
    bridge.answers.set("get_link_prompt", null);
    render(<Host />);
    await act(async () => {});
    expect(shown()).toBeNull();
    await emit("replace");
    expect(shown()).toBe("replace");
    await emit(null);
    expect(shown()).toBeNull();
    expect(answers()).toEqual([]);
  });

  test("an event newer than the request made at mount wins over its late answer", async () => {
    let reply: (value: unknown) => void = () => {};
    bridge.answers.set("get_link_prompt", () => new Promise((resolve) => (reply = resolve)));
    render(<Host />);
    await emit("invalid");
    await act(async () => reply(null));
    expect(shown()).toBe("invalid");
  });

  test("outside the shell nothing is asked", async () => {
    delete window.__QLM_SHELL__;
    render(<Host />);
    await act(async () => {});
    expect(shown()).toBeNull();
  });
});
