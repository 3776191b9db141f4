// The shortcut text that a key press makes, in the form the native shortcut parser reads:
// the modifiers "CmdOrCtrl", "Shift", "Alt" in this order, then one key name, joined by "+".

const NAMED_KEYS: Readonly<Record<string, string>> = {
  Space: "Space",
  Tab: "Tab",
  Enter: "Enter",
  Escape: "Escape",
  Backspace: "Backspace",
  Delete: "Delete",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  Home: "Home",
  End: "End",
  PageUp: "PageUp",
  PageDown: "PageDown",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backquote: "`",
};

// Named by the physical key, so the text does not depend on the keyboard layout.
export function key_code_to_shortcut_key(code: string): string | undefined {
  if (code.length === 4 && code.startsWith("Key")) return code[3];
  if (code.length === 6 && code.startsWith("Digit")) return code[5];
  if (/^F[0-9]{1,2}$/.test(code)) return code;
  return Object.prototype.hasOwnProperty.call(NAMED_KEYS, code) ? NAMED_KEYS[code] : undefined;
}

export type ShortcutKeyEvent = {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
};

export type CaptureStep =
  | { kind: "ignore" }
  | { kind: "needs_modifier" }
  | { kind: "shortcut"; text: string };

// WebKitGTK names the Super (Windows) key "Super" and the AltGr key "AltGraph": both are
// modifier keys pressed on their own.
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "Super", "OS", "Hyper", "AltGraph"]);

// The physical codes of the Super (Windows) key.
export function is_super_key_code(code: string): boolean {
  return code === "MetaLeft" || code === "MetaRight" || code === "OSLeft" || code === "OSRight";
}

// The checks run in this order, so a key without Ctrl, Meta or Alt reports the missing
// modifier even when it has no key name.
export function capture_step(event: ShortcutKeyEvent): CaptureStep {
  if (MODIFIER_KEYS.has(event.key)) return { kind: "ignore" };
  if (!event.ctrlKey && !event.metaKey && !event.altKey) return { kind: "needs_modifier" };
  const key = key_code_to_shortcut_key(event.code);
  if (key === undefined) return { kind: "ignore" };
  const parts: string[] = [];
  if (event.metaKey || event.ctrlKey) parts.push("CmdOrCtrl");
  if (event.shiftKey) parts.push("Shift");
  if (event.altKey) parts.push("Alt");
  parts.push(key);
  return { kind: "shortcut", text: parts.join("+") };
}
