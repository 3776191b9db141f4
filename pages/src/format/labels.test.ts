import { describe, expect, it } from "vitest";
import { format_ptt_key_label, format_shortcut_label } from "./labels";

describe("format_ptt_key_label", () => {
  it.each([
    ["RightCtrl", "Right Ctrl"],
    ["RightAlt", "Right Alt"],
    ["Fn", "Fn"],
    ["", "Right Ctrl"],
    ["rightalt", "Right Ctrl"],
    [undefined, "Right Ctrl"],
  ])("%j shows as %j", (value, label) => {
    expect(format_ptt_key_label(value)).toBe(label);
  });
});

describe("format_shortcut_label", () => {
  it.each<[string, string | undefined, string]>([
    ["CmdOrCtrl+Shift+B", undefined, "Ctrl Shift B"],
    ["CmdOrCtrl+Alt+F5", "RightAlt", "Ctrl Alt F5"],
    ["Cmd+K", undefined, "⌘ K"],
    // Only the first occurrence of each name is replaced.
    ["CmdOrCtrl+CmdOrCtrl", undefined, "Ctrl ⌘OrCtrl"],
    ["CmdOrCtrl+Cmd+X", undefined, "Ctrl ⌘ X"],
    ["Alt+Space", "RightAlt", "Alt Space"],
    ["", undefined, "Right Ctrl"],
    ["", "RightCtrl", "Right Ctrl"],
    ["", "RightAlt", "Right Alt"],
    ["", "Fn", "Fn"],
    ["", "", "Right Ctrl"],
  ])("%j with key %j shows as %j", (shortcut, ptt, label) => {
    expect(format_shortcut_label(shortcut, ptt)).toBe(label);
  });
});
