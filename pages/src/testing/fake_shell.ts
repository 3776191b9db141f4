// Stands in for the page-side shell library in page tests: commands are answered by
// handlers the test installs (unknown ones are rejected as the native side does), every
// call is recorded, and events are delivered on request.
import type { CommandArgs, CommandName } from "../commands";
import type { AppSettings } from "../settings";
import type { Event, EventCallback, UnlistenFn } from "../shell";
import type * as RealWindow from "../shell/window";
import type { PhysicalPosition } from "../shell/window";

export type { Event, EventCallback, UnlistenFn };

type Handler = (args: Record<string, unknown>) => unknown;

// A handler reads the arguments the command table gives its command. Its answer is left
// untyped: a test may have the native side send anything, as a value that crossed the
// channel may be anything.
export type HandlerOf<C extends CommandName> = (args: CommandArgs<C>) => unknown;

export const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
const handlers = new Map<string, Handler>();
const listeners = new Map<string, Set<EventCallback<unknown>>>();

export function reset(): void {
  calls.length = 0;
  handlers.clear();
  listeners.clear();
}

// A handler's value answers the call; a thrown value (or a rejected promise) rejects it.
export function answer<C extends CommandName>(cmd: C, handler: HandlerOf<C>): void {
  handlers.set(cmd, handler as Handler);
}

// The pages reach the channel only through the typed table, so what they sent has its shape.
export function calls_of<C extends CommandName>(cmd: C): Array<CommandArgs<C>> {
  return calls.filter((c) => c.cmd === cmd).map((c) => c.args as CommandArgs<C>);
}

export function emit(name: string, payload: unknown = null): void {
  for (const callback of [...(listeners.get(name) ?? [])]) callback({ event: name, payload });
}

export function listener_count(name: string): number {
  return listeners.get(name)?.size ?? 0;
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  calls.push({ cmd, args });
  const handler = handlers.get(cmd);
  if (!handler) throw `Command ${cmd} not found`;
  return (await handler(args)) as T;
}

export function unlisten<T>(name: string, callback: EventCallback<T>): void {
  listeners.get(name)?.delete(callback as EventCallback<unknown>);
}

export async function listen<T>(name: string, callback: EventCallback<T>): Promise<UnlistenFn> {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name)!.add(callback as EventCallback<unknown>);
  return () => unlisten(name, callback);
}

export function writeText(text: string): Promise<null> {
  return invoke<null>("plugin:clipboard-manager|write_text", { text });
}

// The calling page's window, through the fake channel: its operations are recorded calls
// of the shell's window facility, answered as the test says (unanswered ones are refused),
// and its moves are events the test sends.
export const appWindow: typeof RealWindow = {
  WINDOW_MOVED_EVENT: "quorvel://window-moved",
  setSize: (width, height) => invoke<null>("plugin:window|set_size", { width, height }),
  startDragging: () => invoke<null>("plugin:window|start_dragging"),
  outerPosition: () => invoke<PhysicalPosition>("plugin:window|outer_position"),
  scaleFactor: () => invoke<number>("plugin:window|scale_factor"),
  onMoved: (callback) => listen<PhysicalPosition>("quorvel://window-moved", callback),
};

// The native side's settings.json behind the settings commands, for page tests. Each
// command changes it when it is called, as the native event loop runs calls in the order
// they arrive: get_settings reads it; save_settings writes the received record but keeps
// the fields other writers own (the overlay place, start at login), as the native body
// does; set_ui_language changes ui_language alone.
const FIELDS_KEPT_BY_SAVE = ["overlay_rx", "overlay_ry", "launch_at_login"] as const;

export type SettingsFile = {
  // What the file holds now.
  read(): AppSettings;
  // A write by another writer (the overlay page, the start-at-login commands).
  write_behind(patch: Partial<AppSettings>): void;
};

export function model_settings_file(initial: AppSettings): SettingsFile {
  let file: AppSettings = { ...initial };
  answer("get_settings", () => ({ ...file }));
  answer("save_settings", (args) => {
    const next = { ...args.settings };
    for (const field of FIELDS_KEPT_BY_SAVE) (next as Record<string, unknown>)[field] = file[field];
    file = next;
    return null;
  });
  answer("set_ui_language", (args) => {
    file = { ...file, ui_language: args.language };
    return null;
  });
  return {
    read: () => ({ ...file }),
    write_behind: (patch) => {
      file = { ...file, ...patch };
    },
  };
}
