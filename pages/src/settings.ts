// The page's view of the settings record, and how the page sends it back.
import { invoke } from "./shell";

export type AppSettings = {
  language: string;
  shortcut: string;
  sound_enabled: boolean;
  overlay_rx?: number | null;
  overlay_ry?: number | null;
  polish_mode: boolean;
  web_shortcut: string;
  web_url: string;
  launch_at_login?: boolean;
  direct_typing: boolean;
  server_region?: string;
  ui_language: string;
  ptt_key: string;
};

// The same address the native side falls back to for an empty web_url; a build may pass
// its own through VITE_DEFAULT_WEB_URL when it changes the native default.
export const DEFAULT_WEB_URL: string =
  (import.meta.env.VITE_DEFAULT_WEB_URL as string | undefined) || "https://chatgpt.com/";

export const DEFAULT_WEB_SHORTCUT = "CmdOrCtrl+Shift+B";

// Used when get_settings fails. It differs from the native defaults in direct_typing and
// ui_language, and carries no overlay place and no launch_at_login.
export const FALLBACK_SETTINGS: AppSettings = {
  language: "auto",
  shortcut: "",
  web_url: DEFAULT_WEB_URL,
  web_shortcut: DEFAULT_WEB_SHORTCUT,
  sound_enabled: false,
  polish_mode: false,
  direct_typing: false,
  server_region: "default",
  ui_language: "en",
  ptt_key: "RightCtrl",
};

// Fields that other writers change while the page lives (the overlay page through
// save_overlay_position, the start-at-login commands). The page's copy never learns of
// them, so a save takes them from the stored record instead of undoing them.
const FIELDS_STORED_ELSEWHERE = ["overlay_rx", "overlay_ry", "launch_at_login"] as const;

async function with_stored_fields(settings: AppSettings): Promise<AppSettings> {
  let stored: Partial<AppSettings>;
  try {
    stored = await invoke<AppSettings>("get_settings");
  } catch {
    return settings;
  }
  const merged: AppSettings = { ...settings };
  for (const field of FIELDS_STORED_ELSEWHERE) {
    if (stored && field in stored) (merged as Record<string, unknown>)[field] = stored[field];
  }
  return merged;
}

// Saves are chained so that they reach the native side in the order they were made, even
// though each one first reads the stored record.
let save_chain: Promise<unknown> = Promise.resolve();

export function save_settings_in_order(settings: AppSettings): Promise<void> {
  const next = save_chain.then(async () => {
    await invoke("save_settings", { settings: await with_stored_fields(settings) });
  });
  save_chain = next.catch(() => {});
  return next;
}
