// The page's view of the settings record.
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

// The address the native side opens for an empty web_url: one build setting for both.
export const DEFAULT_WEB_URL: string = __QUORVEL_DEFAULT_WEB_URL__;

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
