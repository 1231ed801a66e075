// The studio's keys: which key does what, and when the studio lets it through.

export interface StudioKeyActions {
  togglePlay(): void;
  jumpPointA(): void;
  setPointHere(which: "a" | "b"): void;
  skipSeconds(seconds: number): void;
  memBank(index: number, clear: boolean): void;
  closeAll(): void;
  toggleCatalog(): void;
  stepSpeed(delta: number): void;
  stepSemitones(delta: number): void;
  toggleLoop(): void;
  anyModalOpen: boolean;
  busyBlocking: boolean;
}

export interface StudioKey {
  key: string;
  code: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  /** Where the focus is: a text field takes every key, a button takes Space. */
  focus: "text" | "button" | "other";
}

export function focusKindOf(target: EventTarget | null): StudioKey["focus"] {
  if (typeof HTMLElement === "undefined" || !(target instanceof HTMLElement)) return "other";
  if (target.isContentEditable || target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.tagName === "SELECT") return "text";
  if (target.tagName === "BUTTON" || target.tagName === "A" || target.getAttribute("role") === "button") return "button";
  return "other";
}

/** Runs the action of one key press; true when the studio handled it and the browser default must not run. */
export function handleStudioKey(e: StudioKey, a: StudioKeyActions): boolean {
  if (e.key === "Escape") {
    if (!a.busyBlocking) a.closeAll();
    return false;
  }
  if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === "k" || e.key === "K")) {
    if (!a.busyBlocking) a.toggleCatalog();
    return true;
  }
  if (a.anyModalOpen || a.busyBlocking || e.ctrlKey || e.metaKey || e.altKey || e.focus === "text") return false;
  // Banks go by key code: with Shift held the key itself reads "!" and so on.
  const bank = /^(?:Digit|Numpad)([1-4])$/.exec(e.code);
  if (e.code === "Space") {
    if (e.focus === "button") return false;
    a.togglePlay();
  } else if (bank) a.memBank(Number(bank[1]) - 1, e.shiftKey);
  else if (e.key === "a" || e.key === "A") a.jumpPointA();
  else if (e.key === "i" || e.key === "I") a.setPointHere("a");
  else if (e.key === "o" || e.key === "O") a.setPointHere("b");
  else if (e.key === "[") a.stepSpeed(-0.05);
  else if (e.key === "]") a.stepSpeed(0.05);
  else if (e.key === "ArrowUp") a.stepSemitones(1);
  else if (e.key === "ArrowDown") a.stepSemitones(-1);
  else if (e.key === "ArrowLeft") a.skipSeconds(-5);
  else if (e.key === "ArrowRight") a.skipSeconds(5);
  else if (e.key === "l" || e.key === "L") a.toggleLoop();
  else return false;
  return true;
}
