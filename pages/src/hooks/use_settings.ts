// The page's copy of the settings: loaded once, kept in step with the languages the tray
// changes, and saved whole at every edit.
import { useCallback, useEffect, useRef, useState } from "react";
import i18n from "../i18n";
import { call } from "../commands";
import { FALLBACK_SETTINGS, type AppSettings } from "../settings";
import { useEvents } from "./use_events";

export type PageSettings = {
  // None until get_settings has answered or failed.
  settings: AppSettings | null;
  // Sets the fields in the copy and saves the whole copy at once.
  on_change: (patch: Partial<AppSettings>) => void;
  on_ui_language: (code: string) => void;
  // Saves the given copy, or the current one when none is given.
  save_current_settings: (given?: AppSettings) => void;
};

async function load_page_settings(): Promise<AppSettings> {
  try {
    const loaded = await call("get_settings");
    return loaded && typeof loaded === "object" ? loaded : FALLBACK_SETTINGS;
  } catch {
    return FALLBACK_SETTINGS;
  }
}

export function useSettings(): PageSettings {
  const [settings, setSettingsState] = useState<AppSettings | null>(null);

  // Event listeners and saves need the copy of the moment, not the one of their render.
  const settingsRef = useRef<AppSettings | null>(null);
  const setSettings = useCallback((next: AppSettings) => {
    settingsRef.current = next;
    setSettingsState(next);
  }, []);
  // Returns the new copy, or nothing while there is none to patch.
  const patch = useCallback(
    (fields: Partial<AppSettings>): AppSettings | null => {
      if (!settingsRef.current) return null;
      const next = { ...settingsRef.current, ...fields };
      setSettings(next);
      return next;
    },
    [setSettings],
  );

  useEffect(() => {
    void load_page_settings().then(setSettings);
  }, [setSettings]);

  useEvents({
    "language-changed": (payload) => {
      if (typeof payload === "string") patch({ language: payload });
    },
    "ui-language-changed": (payload) => {
      if (typeof payload !== "string") return;
      patch({ ui_language: payload });
      void i18n.changeLanguage(payload);
    },
  });

  // Straight out, with no read of the stored record first: every call then reaches the
  // native side in the order the user acted, so a save cannot land after a later
  // set_ui_language. The native save keeps the fields other writers own (the overlay
  // place, start at login), which the page's copy does not follow.
  const save_current_settings = useCallback((given?: AppSettings) => {
    const next = given ?? settingsRef.current;
    if (next) call("save_settings", { settings: next }).catch(() => {});
  }, []);

  const on_change = (fields: Partial<AppSettings>) => {
    const next = patch(fields);
    if (next) save_current_settings(next);
  };

  const on_ui_language = (code: string) => {
    patch({ ui_language: code });
    void i18n.changeLanguage(code);
    call("set_ui_language", { language: code }).catch(() => {});
  };

  return { settings, on_change, on_ui_language, save_current_settings };
}
