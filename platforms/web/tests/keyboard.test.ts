import { describe, expect, it } from "vitest";
import { handleStudioKey, type StudioKey, type StudioKeyActions } from "../src/studio/keyboard";

function recorder(state: Partial<Pick<StudioKeyActions, "anyModalOpen" | "busyBlocking">> = {}) {
  const log: string[] = [];
  const actions: StudioKeyActions = {
    togglePlay: () => log.push("play"),
    jumpPointA: () => log.push("jumpA"),
    setPointHere: (w) => log.push(`set-${w}`),
    skipSeconds: (s) => log.push(`skip${s}`),
    memBank: (i, c) => log.push(`bank${i + 1}${c ? "-clear" : ""}`),
    closeAll: () => log.push("close"),
    toggleCatalog: () => log.push("catalog"),
    stepSpeed: (d) => log.push(`speed${d}`),
    stepSemitones: (d) => log.push(`st${d}`),
    toggleLoop: () => log.push("loop"),
    anyModalOpen: false,
    busyBlocking: false,
    ...state,
  };
  return { log, actions };
}

const key = (o: Partial<StudioKey>): StudioKey => ({ key: "", code: "", shiftKey: false, ctrlKey: false, metaKey: false, altKey: false, focus: "other", ...o });

describe("studio keys", () => {
  it.each<[string, Partial<StudioKey>, string[], boolean]>([
    ["Space", { key: " ", code: "Space" }, ["play"], true],
    ["Space on a button", { key: " ", code: "Space", focus: "button" }, [], false],
    ["1", { key: "1", code: "Digit1" }, ["bank1"], true],
    ["Shift+1 reads !", { key: "!", code: "Digit1", shiftKey: true }, ["bank1-clear"], true],
    ["Shift+4 on the number pad", { key: "4", code: "Numpad4", shiftKey: true }, ["bank4-clear"], true],
    ["5 is no bank", { key: "5", code: "Digit5" }, [], false],
    ["a", { key: "a", code: "KeyA" }, ["jumpA"], true],
    ["a in a text field", { key: "a", code: "KeyA", focus: "text" }, [], false],
    ["I", { key: "I", code: "KeyI", shiftKey: true }, ["set-a"], true],
    ["o", { key: "o", code: "KeyO" }, ["set-b"], true],
    ["[", { key: "[", code: "BracketLeft" }, ["speed-0.05"], true],
    ["]", { key: "]", code: "BracketRight" }, ["speed0.05"], true],
    ["ArrowUp", { key: "ArrowUp", code: "ArrowUp" }, ["st1"], true],
    ["ArrowDown", { key: "ArrowDown", code: "ArrowDown" }, ["st-1"], true],
    ["ArrowLeft", { key: "ArrowLeft", code: "ArrowLeft" }, ["skip-5"], true],
    ["ArrowRight", { key: "ArrowRight", code: "ArrowRight" }, ["skip5"], true],
    ["L", { key: "L", code: "KeyL" }, ["loop"], true],
    ["Ctrl+A is the browser's", { key: "a", code: "KeyA", ctrlKey: true }, [], false],
    ["Alt+1", { key: "1", code: "Digit1", altKey: true }, [], false],
    ["Ctrl+K", { key: "k", code: "KeyK", ctrlKey: true }, ["catalog"], true],
    ["Cmd+K in a text field", { key: "K", code: "KeyK", metaKey: true, focus: "text" }, ["catalog"], true],
    ["Ctrl+Alt+K", { key: "k", code: "KeyK", ctrlKey: true, altKey: true }, [], false],
    ["Escape", { key: "Escape", code: "Escape" }, ["close"], false],
  ])("%s", (_label, e, expected, handled) => {
    const { log, actions } = recorder();
    expect(handleStudioKey(key(e), actions)).toBe(handled);
    expect(log).toEqual(expected);
  });

  it("an open dialog holds the studio keys but not Escape or Ctrl+K", () => {
    const { log, actions } = recorder({ anyModalOpen: true });
    for (const e of [key({ key: " ", code: "Space" }), key({ key: "1", code: "Digit1" }), key({ key: "a", code: "KeyA" })]) handleStudioKey(e, actions);
    handleStudioKey(key({ key: "Escape" }), actions);
    handleStudioKey(key({ key: "k", ctrlKey: true }), actions);
    expect(log).toEqual(["close", "catalog"]);
  });

  it("a busy overlay holds every key, Escape and Ctrl+K included", () => {
    const { log, actions } = recorder({ busyBlocking: true });
    for (const e of [key({ key: "Escape" }), key({ key: "k", ctrlKey: true }), key({ key: " ", code: "Space" }), key({ key: "ArrowUp" })]) handleStudioKey(e, actions);
    expect(log).toEqual([]);
  });
});
