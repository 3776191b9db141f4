// Display texts of shortcut texts and push-to-talk key values.

export function format_ptt_key_label(ptt_key: string | undefined): string {
  switch (ptt_key) {
    case "Fn":
      return "Fn";
    case "RightAlt":
      return "Right Alt";
    default:
      return "Right Ctrl";
  }
}

// "CmdOrCtrl+Shift+B" shows as "Ctrl Shift B"; an empty shortcut means the push-to-talk
// key does the dictation, so its label is shown instead.
export function format_shortcut_label(shortcut: string, ptt_key?: string): string {
  if (shortcut) {
    return shortcut.replace("CmdOrCtrl", "Ctrl").replace("Cmd", "⌘").split("+").join(" ");
  }
  return ptt_key !== undefined ? format_ptt_key_label(ptt_key) : "Right Ctrl";
}
