import { describe, expect, it } from "vitest";
import { capture_step, key_code_to_shortcut_key, type ShortcutKeyEvent } from "./shortcut";

describe("key_code_to_shortcut_key", () => {
  it.each<[string, string | undefined]>([
    ["KeyA", "A"],
    ["KeyZ", "Z"],
    ["Digit0", "0"],
    ["Digit7", "7"],
    ["F1", "F1"],
    ["F12", "F12"],
    ["F24", "F24"],
    ["F123", undefined],
    ["Fn", undefined],
    ["Space", "Space"],
    ["Tab", "Tab"],
    ["Enter", "Enter"],
    ["Escape", "Escape"],
    ["Backspace", "Backspace"],
    ["Delete", "Delete"],
    ["ArrowUp", "Up"],
    ["ArrowDown", "Down"],
    ["ArrowLeft", "Left"],
    ["ArrowRight", "Right"],
    ["Home", "Home"],
    ["End", "End"],
    ["PageUp", "PageUp"],
    ["PageDown", "PageDown"],
    ["Minus", "-"],
    ["Equal", "="],
    ["BracketLeft", "["],
    ["BracketRight", "]"],
    ["Backslash", "\\"],
    ["Semicolon", ";"],
    ["Quote", "'"],
    ["Comma", ","],
    ["Period", "."],
    ["Slash", "/"],
    ["Backquote", "`"],
    ["Numpad1", undefined],
    ["KeyAB", undefined],
    ["Digit", undefined],
    ["ControlLeft", undefined],
    ["toString", undefined],
    ["", undefined],
  ])("%j gives %j", (code, name) => {
    expect(key_code_to_shortcut_key(code)).toBe(name);
  });
});

const press = (key: string, code: string, held: Partial<ShortcutKeyEvent> = {}): ShortcutKeyEvent => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...held,
});

describe("the shortcut text a key press makes", () => {
  it.each<[string, ShortcutKeyEvent, ReturnType<typeof capture_step>]>([
    ["Ctrl+Shift+B", press("B", "KeyB", { ctrlKey: true, shiftKey: true }), { kind: "shortcut", text: "CmdOrCtrl+Shift+B" }],
    ["Windows key+K", press("k", "KeyK", { metaKey: true }), { kind: "shortcut", text: "CmdOrCtrl+K" }],
    ["Ctrl+Alt+F5", press("F5", "F5", { ctrlKey: true, altKey: true }), { kind: "shortcut", text: "CmdOrCtrl+Alt+F5" }],
    ["Ctrl+Meta+1", press("1", "Digit1", { ctrlKey: true, metaKey: true }), { kind: "shortcut", text: "CmdOrCtrl+1" }],
    ["Alt+Shift+Space", press(" ", "Space", { altKey: true, shiftKey: true }), { kind: "shortcut", text: "Shift+Alt+Space" }],
    ["Ctrl+Shift+Alt+/", press("/", "Slash", { ctrlKey: true, shiftKey: true, altKey: true }), { kind: "shortcut", text: "CmdOrCtrl+Shift+Alt+/" }],
    // The layout's character does not matter, only the physical key.
    ["Ctrl+Y on a German layout", press("z", "KeyY", { ctrlKey: true }), { kind: "shortcut", text: "CmdOrCtrl+Y" }],
    ["Shift+A", press("A", "KeyA", { shiftKey: true }), { kind: "needs_modifier" }],
    ["plain A", press("a", "KeyA"), { kind: "needs_modifier" }],
    ["plain Numpad1", press("1", "Numpad1"), { kind: "needs_modifier" }],
    ["Ctrl+Numpad1", press("1", "Numpad1", { ctrlKey: true }), { kind: "ignore" }],
    ["Ctrl alone", press("Control", "ControlLeft", { ctrlKey: true }), { kind: "ignore" }],
    ["Shift alone", press("Shift", "ShiftLeft", { shiftKey: true }), { kind: "ignore" }],
    ["Alt alone", press("Alt", "AltRight", { altKey: true }), { kind: "ignore" }],
    ["Meta alone", press("Meta", "MetaLeft", { metaKey: true }), { kind: "ignore" }],
    // As WebKitGTK reports them: no modifier flag of their own.
    ["Super alone", press("Super", "OSLeft"), { kind: "ignore" }],
    ["AltGr alone", press("AltGraph", "AltRight"), { kind: "ignore" }],
  ])("%s", (_name, event, step) => {
    expect(capture_step(event)).toEqual(step);
  });
});
