// The program's commands as the pages call them: every name once, with the arguments the
// native dispatcher reads and the answer it sends back. A call with a misspelt name or a
// missing argument does not type-check, so a rename here shows every caller.
//
// The answers are what the native side promises; the pages still check the ones they
// act on, as a value that crossed the channel may be anything. The native commands no
// page calls (open_web_window, close_web_window_cmd, check_for_update) are left out.
import { invoke } from "./shell";
import type { HistoryEntry } from "./history";
import type { AppSettings } from "./settings";

type NoArgs = Record<string, never>;

type CommandTable = {
  get_history: { args: NoArgs; reply: HistoryEntry[] };
  clear_history: { args: NoArgs; reply: null };
  delete_history_entry: { args: { id: number }; reply: null };
  // The row's new text.
  retry_transcription: { args: { id: number }; reply: string };
  clear_all_data: { args: NoArgs; reply: null };

  get_settings: { args: NoArgs; reply: AppSettings };
  save_settings: { args: { settings: AppSettings }; reply: null };
  get_ui_language: { args: NoArgs; reply: string };
  set_ui_language: { args: { language: string }; reply: null };
  pause_shortcut: { args: NoArgs; reply: null };
  resume_shortcut: { args: NoArgs; reply: null };

  check_microphone: { args: NoArgs; reply: boolean };
  request_microphone: { args: NoArgs; reply: boolean };
  check_accessibility: { args: NoArgs; reply: boolean };
  request_accessibility: { args: NoArgs; reply: boolean };
  initialize_key_simulator: { args: NoArgs; reply: null };
  // True on a Wayland desktop the program reaches only through XWayland.
  is_x11_only_desktop: { args: NoArgs; reply: boolean };

  request_autostart: { args: NoArgs; reply: boolean };
  get_launch_at_login: { args: NoArgs; reply: boolean };
  set_launch_at_login: { args: { enabled: boolean }; reply: null };

  // Logical pixels.
  save_overlay_position: { args: { x: number; y: number }; reply: null };
  // No answer at all when the update is installed: the program restarts.
  restart_to_update: { args: NoArgs; reply: null };
};

export type CommandName = keyof CommandTable;
export type CommandArgs<C extends CommandName> = CommandTable[C]["args"];
export type CommandReply<C extends CommandName> = CommandTable[C]["reply"];

// The arguments are left out for a command that takes none.
type ArgsParameter<C extends CommandName> = CommandArgs<C> extends NoArgs ? [] : [args: CommandArgs<C>];

// Invokes the command; rejects with the native error text as a plain string.
export function call<C extends CommandName>(cmd: C, ...args: ArgsParameter<C>): Promise<CommandReply<C>> {
  return invoke<CommandReply<C>>(cmd, ...args);
}
